#include "IndexedPlayers.h"

#include "SessionTools.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <string>

namespace pwtest {

float indexedSample(std::size_t frame)
{
    return static_cast<float>(0.25 + static_cast<double>(frame % kIndexFrames + 1) / kIndexScale);
}

// The frame a sample played at `gain` (1 or 0.5) names, when it is one.
std::optional<std::size_t> indexedFrame(float x, double gain)
{
    const double v = static_cast<double>(x) / gain;
    const double k = std::round((v - 0.25) * kIndexScale);
    if (k < 1.0 || k > static_cast<double>(kIndexFrames) || 0.25 + k / kIndexScale != v) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(k) - 1;
}

// A time in ns as frames, to the nearest frame.
std::int64_t framesIn(std::int64_t ns)
{
    return std::llround(static_cast<double>(ns) * 48000.0 / 1e9);
}

void Heard::print(const char *app) const
{
    std::cout << "  " << app << ": " << windows << " windows, peak " << peak << " (" << loudWindows
              << " too loud), " << heardTwice << " of " << frames << " samples heard twice"
              << (twiceWhere.empty() ? "" : " (first on " + twiceWhere + ")") << ", last on " << where
              << ", heard again " << (late < 0 ? -1 : framesIn(late))
              << " frames after the output's first cycle, longest silence " << framesIn(longestSilence)
              << " frames; silences:";
    for (const auto s : silences) {
        std::cout << " " << s;
    }
    std::cout << "\n";
}

// The first buffer of an output at or after `from` (ns), if any: its first cycle after it came back.
std::optional<std::int64_t> firstCycleAfter(const TimedOutput &out, std::int64_t from)
{
    for (const auto &[time, first] : out.buffers) {
        if (time >= from) {
            return time;
        }
    }
    return std::nullopt;
}

// Judges one app over every output: from the first recorded moment to the last (five windows off each end,
// where a capture stream's buffers may be empty). Silences count from `silencesFrom` (ns) on; `returnedAt`
// is the first cycle of the output that came back (0: none did).
Heard judge(const std::vector<TimedOutput> &outputs, const App &app, std::int64_t silencesFrom,
            std::int64_t returnedAt)
{
    Heard h;
    std::int64_t begin = std::numeric_limits<std::int64_t>::max();
    std::int64_t end = 0;
    for (const auto &out : outputs) {
        if (out.frames() > 0) {
            begin = std::min(begin, out.timeOf(0));
            end = std::max(end, out.timeOf(out.frames() - 1));
        }
    }
    begin += 5 * kWindowNs;
    end -= 5 * kWindowNs;
    if (end <= begin) {
        return h;
    }
    const JudgedSpan span{begin, end};
    h.windows = span.windows();
    std::vector<float> byWindow(h.windows, 0.0F);
    std::vector<std::uint8_t> seen(kIndexFrames, 0);
    std::vector<std::uint8_t> firstOn(kIndexFrames, 0); // the output (index + 1) a frame was first heard on
    HeardStretches heard;
    std::int64_t lastHeard = 0;
    const double gain = app.volume;
    const float present = 0.2F * app.volume; // its samples lie in (0.25, 0.375] times its volume
    const float bound = 1.02F * kIndexPeak * app.volume;
    for (const auto &out : outputs) {
        constexpr std::int64_t kNone = -1;
        std::int64_t stretchStart = kNone;
        std::int64_t previous = 0;
        for (std::size_t frame = 0; frame < out.frames(); ++frame) {
            const std::int64_t t = out.timeOf(frame);
            const float x = out.at(frame, app.channel);
            const bool isPresent = std::fabs(x) > present;
            // A gap in the output's time line (it was gone) ends a stretch as well.
            if (stretchStart != kNone && (!isPresent || t - previous > 2 * kWindowNs)) {
                heard.emplace_back(stretchStart, previous + kFrameNs);
                stretchStart = kNone;
            }
            if (isPresent && stretchStart == kNone) {
                stretchStart = t;
            }
            previous = t;
            if (t < begin || t > end) {
                continue;
            }
            if (isPresent && t >= lastHeard) {
                lastHeard = t;
                h.where = out.sink;
            }
            const auto w = span.windowOf(t);
            byWindow[w] = std::max(byWindow[w], std::fabs(x));
            if (const auto index = indexedFrame(x, gain); isPresent && index) {
                ++h.frames;
                if (seen[*index]++ > 0) {
                    if (h.heardTwice++ == 0) {
                        const auto first = static_cast<std::size_t>(firstOn[*index] - 1);
                        h.twiceOnOneOutput = outputs[first].sink == out.sink;
                        h.twiceWhere = outputs[first].sink + " (recording " + std::to_string(first + 1) +
                                       ") and " + out.sink + " (recording " +
                                       std::to_string(static_cast<std::size_t>(&out - outputs.data()) + 1) +
                                       ")";
                    }
                } else {
                    firstOn[*index] = static_cast<std::uint8_t>(&out - outputs.data() + 1);
                }
            }
        }
        if (stretchStart != kNone) {
            heard.emplace_back(stretchStart, previous + kFrameNs);
        }
    }
    for (const float peak : byWindow) {
        h.peak = std::max(h.peak, peak);
        h.loudWindows += peak > bound ? 1 : 0;
    }
    std::sort(heard.begin(), heard.end());
    if (returnedAt > 0) {
        for (const auto &[start, stop] : heard) {
            if (stop > returnedAt) {
                h.late = std::max<std::int64_t>(0, start - returnedAt);
                break;
            }
        }
    }
    const JudgedSpan silenceSpan{std::max(begin, silencesFrom), end};
    if (silenceSpan.end > silenceSpan.begin) {
        const Silences silences = silencesBetween(heard, silenceSpan, 1'000'000);
        for (const std::int64_t s : silences.each) {
            h.silences.push_back(std::llround(static_cast<double>(s) * 48000.0 / 1e9));
        }
        h.longestSilence = silences.longest;
    }
    return h;
}

bool hasNode(const std::string &name)
{
    const auto names = nodeNames();
    return std::find(names.begin(), names.end(), name) != names.end();
}

} // namespace pwtest
