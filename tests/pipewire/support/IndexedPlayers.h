// Two players whose every sample names its own frame, each on a channel of its own, and the judge that
// follows them across every recorded output: louder than their volume, heard twice, where heard last, how
// soon heard again after an output came back, and every silence.
#pragma once

#include "OutputTimeline.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pwtest {

// The largest quantum of the session (pw-cat asks for more and is clamped to it).
constexpr std::int64_t kMaxQuantum = 2048;

// Each app plays on one channel of its own a signal whose every sample names its own frame:
// 0.25 + (frame + 1) / 2^24, exact in float32 and still exact at half gain.
constexpr double kIndexScale = 16777216.0; // 2^24
constexpr std::size_t kIndexFrames = std::size_t{1} << 21;
constexpr float kIndexPeak = 0.375F;

[[nodiscard]] float indexedSample(std::size_t frame);
// The frame a sample played at `gain` (1 or 0.5) names, when it is one.
[[nodiscard]] std::optional<std::size_t> indexedFrame(float x, double gain);

// The two apps: one at 100 % on the left channel, one at 50 % on the right.
struct App {
    const char *binary;
    const char *display;
    int channel;
    float volume;
};
constexpr App kFull{"brisvel-e2e-ret-full", "Full Player", 0, 1.0F};
constexpr App kHalf{"brisvel-e2e-ret-half", "Half Player", 1, 0.5F};

// A time in ns as frames, to the nearest frame.
[[nodiscard]] std::int64_t framesIn(std::int64_t ns);

// What the recordings show of one app.
struct Heard {
    std::size_t windows = 0;
    float peak = 0.0F;
    std::size_t loudWindows = 0;   // louder than its volume (2 % over)
    std::size_t heardTwice = 0;    // samples that reached an output more than once
    std::string twiceWhere;        // the outputs the first of them was heard on, the first time and again
    bool twiceOnOneOutput = false; // the first of them was heard again on the output it was first heard on
    std::size_t frames = 0;        // samples heard
    std::string where;             // the output it was heard on last
    std::int64_t late = -1; // ns from the output's first cycle after it came back to the app (-1: never)
    std::int64_t longestSilence = 0;    // ns, in the span judged for silences
    std::vector<std::int64_t> silences; // frames, every silence of a millisecond or more there

    void print(const char *app) const;
};

// The first buffer of an output at or after `from` (ns), if any: its first cycle after it came back.
[[nodiscard]] std::optional<std::int64_t> firstCycleAfter(const TimedOutput &out, std::int64_t from);

// Judges one app over every output: from the first recorded moment to the last (five windows off each end,
// where a capture stream's buffers may be empty). Silences count from `silencesFrom` (ns) on; `returnedAt`
// is the first cycle of the output that came back (0: none did).
[[nodiscard]] Heard judge(const std::vector<TimedOutput> &outputs, const App &app, std::int64_t silencesFrom,
                          std::int64_t returnedAt);

// Whether a node of that node.name is in the graph.
[[nodiscard]] bool hasNode(const std::string &name);

} // namespace pwtest
