/*
 * Runs an external recorder over several sinks, reads back the samples and buffer times it wrote,
 * and measures silence on the monotonic clock. An OutputRecorder is started, left running and then
 * stopped; stop() turns the files in its directory into TimedOutput values, whose buffers tie
 * frame indexes to times. judgedSpan() derives the span to judge from those recordings, and
 * silencesBetween() looks for gaps within it.
 */
#include "OutputTimeline.h"

#include <algorithm>
#include <csignal>
#include <ctime>
#include <fstream>
#include <sstream>

namespace pwtest {

namespace {
constexpr std::int64_t kNsPerSecond = 1'000'000'000;
constexpr std::int64_t kRateHz = 48000;
} // namespace

std::int64_t TimedOutput::timeOf(std::size_t frame) const
{
    // The last buffer that starts at or before the frame.
    std::size_t lo = 0;
    std::size_t hi = buffers.size();
    // Keeps buffers[lo] at or before the frame and hi beyond it. Needs the buffers in ascending
    // frame order, which is how stop() appends them.
    while (hi - lo > 1) {
        const std::size_t mid = (lo + hi) / 2;
        if (buffers[mid].second <= frame) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    if (buffers.empty()) {
        return 0;
    }
    const auto &[time, first] = buffers[lo];
    // Multiplies before dividing, so that rounding does not add up over frames: frame 1500 in a
    // buffer starting at 1024 lies 476 frames in, 9,916,666 ns, where 476 times the truncated
    // kFrameNs gives 9,916,508.
    return time +
           (static_cast<std::int64_t>(frame) - static_cast<std::int64_t>(first)) * kNsPerSecond / kRateHz;
}

std::int64_t monotonicNow()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * kNsPerSecond + ts.tv_nsec;
}

std::optional<JudgedSpan> judgedSpan(const std::vector<TimedOutput> &outputs, std::int64_t from)
{
    JudgedSpan span{from, 0};
    for (const auto &out : outputs) {
        // Without frames, frames() - 1 would wrap around to a huge index.
        if (out.frames() == 0) {
            continue;
        }
        span.begin = std::max(span.begin, out.timeOf(0));
        span.end = std::max(span.end, out.timeOf(out.frames() - 1));
    }
    span.begin += 5 * kWindowNs;
    span.end -= 5 * kWindowNs;
    if (span.end <= span.begin) {
        return std::nullopt;
    }
    return span;
}

Silences silencesBetween(HeardStretches heard, const JudgedSpan &span, std::int64_t minimumNs)
{
    Silences silences;
    std::sort(heard.begin(), heard.end());
    std::int64_t covered = span.begin;
    // Negative when a stretch overlaps what is already covered; longest starts at 0 and so ignores
    // it. In a span of 0 to 100, stretches 10-30, 20-50 and 70-80 give 10, -10 and 20.
    const auto add = [&](std::int64_t silence) {
        if (silence >= minimumNs) {
            silences.each.push_back(silence);
        }
        silences.longest = std::max(silences.longest, silence);
    };
    for (const auto &[start, stop] : heard) {
        if (stop <= span.begin || start >= span.end) {
            continue;
        }
        add(start - covered);
        // A stretch that lies inside an earlier, longer one must not move the covered end back.
        covered = std::max(covered, stop);
    }
    silences.longest = std::max(silences.longest, span.end - covered);
    return silences;
}

OutputRecorder::OutputRecorder(std::filesystem::path dir, std::vector<std::string> sinks,
                               std::string ownOutput)
    : m_dir(std::move(dir)), m_sinks(std::move(sinks)), m_ownOutput(std::move(ownOutput))
{
}

void OutputRecorder::renameOwnOutput()
{
    if (m_child) {
        m_child->signal(SIGUSR1);
    }
}

OutputRecorder::~OutputRecorder()
{
    // Ends the recorder with SIGINT, as stop() does, before Child's own destructor would send
    // SIGTERM.
    if (m_child) {
        m_child->stop(SIGINT);
    }
}

bool OutputRecorder::start()
{
    std::filesystem::create_directories(m_dir);
    std::vector<std::string> argv{BRISVEL_OUTPUT_RECORDER_PATH, m_dir.string()};
    if (!m_ownOutput.empty()) {
        argv.insert(argv.end(), {"--own-output", m_ownOutput});
    }
    argv.insert(argv.end(), m_sinks.begin(), m_sinks.end());
    const auto log = m_dir / "recorder.log";
    m_child = std::make_unique<Child>(argv, log);
    // Rereads the whole log on each poll. It is opened for appending, so m_dir must not hold a log
    // from an earlier run, whose "recording" line would count at once.
    return waitUntil(
        [&] {
            std::ifstream in(log);
            std::string line;
            while (std::getline(in, line)) {
                if (line == "recording") {
                    return true;
                }
            }
            return false;
        },
        std::chrono::seconds(5));
}

std::vector<TimedOutput> OutputRecorder::stop()
{
    // The recorder has to be gone before its files are read, or their ends could still be missing.
    if (m_child) {
        m_child->stop(SIGINT);
        m_child.reset();
    }
    std::vector<TimedOutput> outputs;
    std::vector<std::string> names = m_sinks;
    if (!m_ownOutput.empty()) {
        names.push_back(m_ownOutput);
    }
    for (const std::string &sink : names) {
        TimedOutput out;
        out.sink = sink;
        std::ifstream samples(m_dir / (sink + ".f32"), std::ios::binary);
        samples.seekg(0, std::ios::end);
        // A missing file makes tellg() return -1, which counts as empty.
        const auto bytes = static_cast<std::size_t>(std::max<std::streamoff>(samples.tellg(), 0));
        samples.seekg(0);
        // Rounds down to whole stereo frames: 4100 bytes are 1025 floats, of which 1024 are kept.
        out.samples.resize(bytes / sizeof(float) / 2 * 2);
        samples.read(reinterpret_cast<char *>(out.samples.data()),
                     static_cast<std::streamsize>(out.samples.size() * sizeof(float)));
        std::ifstream times(m_dir / (sink + ".times"));
        std::int64_t time = 0;
        std::size_t count = 0;
        std::size_t first = 0;
        while (times >> time >> count) {
            // Leaves out empty buffers, which would share a first frame with the next one, and
            // buffers that start beyond the samples read.
            if (count > 0 && first < out.frames()) {
                out.buffers.emplace_back(time, first);
            }
            first += count;
        }
        outputs.push_back(std::move(out));
    }
    return outputs;
}

} // namespace pwtest
