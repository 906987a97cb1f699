// Several outputs recorded at once by brisvel-output-recorder and laid on one time line (CLOCK_MONOTONIC),
// so that an application moving from one output to another can be followed across both: what it played
// where, in windows of 20 ms, and how long it was heard nowhere.
#pragma once

#include "SessionTools.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pwtest {

// One output's recording: interleaved stereo float32 and the time of each frame.
struct TimedOutput {
    std::string sink;
    std::vector<float> samples;
    // Per captured buffer: the cycle's time in ns and the index of its first frame.
    std::vector<std::pair<std::int64_t, std::size_t>> buffers;

    [[nodiscard]] std::size_t frames() const { return samples.size() / 2; }
    [[nodiscard]] float at(std::size_t frame, int channel) const { return samples[frame * 2 + channel]; }
    // Time of a frame in ns (the cycle's time plus the frame's place in its buffer).
    [[nodiscard]] std::int64_t timeOf(std::size_t frame) const;
};

// Records the given sinks until stop(); start() returns once every stream records.
class OutputRecorder {
public:
    // ownOutput: the name of an output the recorder makes itself (and can rename), or empty.
    OutputRecorder(std::filesystem::path dir, std::vector<std::string> sinks, std::string ownOutput = {});
    ~OutputRecorder();
    OutputRecorder(const OutputRecorder &) = delete;
    OutputRecorder &operator=(const OutputRecorder &) = delete;
    [[nodiscard]] bool start();
    // Renames the recorder's own output from "Renamable Output" to "Renamed Output".
    void renameOwnOutput();
    // Stops the recorder and reads back every output (an output whose files are empty has no frames).
    std::vector<TimedOutput> stop();

private:
    std::filesystem::path m_dir;
    std::vector<std::string> m_sinks;
    std::string m_ownOutput;
    std::unique_ptr<Child> m_child;
};

// Nanoseconds of the monotonic clock, as the recorder's cycle times count them.
std::int64_t monotonicNow();

// Time laid out in 20 ms windows, and the length of one frame at the session's 48 kHz.
inline constexpr std::int64_t kWindowNs = 20'000'000;
inline constexpr std::int64_t kFrameNs = 1'000'000'000 / 48000;

// The time every output was recorded in, from `from` (monotonic ns) on, without the first and last five
// windows (a capture stream's first and last buffers may be empty: they say nothing about the apps).
struct JudgedSpan {
    std::int64_t begin = 0;
    std::int64_t end = 0;
    [[nodiscard]] std::size_t windows() const
    {
        return static_cast<std::size_t>((end - begin) / kWindowNs) + 1;
    }
    [[nodiscard]] std::size_t windowOf(std::int64_t t) const
    {
        return static_cast<std::size_t>((t - begin) / kWindowNs);
    }
};
std::optional<JudgedSpan> judgedSpan(const std::vector<TimedOutput> &outputs, std::int64_t from);

// Stretches of time (ns, [start, stop)) in which an app was heard, on any output.
using HeardStretches = std::vector<std::pair<std::int64_t, std::int64_t>>;

// The silences before each stretch within the span (sorted here) of at least minimumNs, and the longest
// silence of all, the one up to the span's end included.
struct Silences {
    std::vector<std::int64_t> each;
    std::int64_t longest = 0;
};
Silences silencesBetween(HeardStretches heard, const JudgedSpan &span, std::int64_t minimumNs);

} // namespace pwtest
