// The mixer on real PipeWire: players that the app registry knows as desktop applications, the mixer's
// commands, and what reaches test-out, recorded as float32.
#include "MixerHarness.h"
#include "OutputTimeline.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <csignal>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace pwtest;
using namespace std::chrono_literals;

namespace {

constexpr double kToneA = 440.0;
constexpr double kToneB = 1000.0;
constexpr double kSilent = 1e-4; // -80 dBFS

class MixerOnPipeWire : public MixerEndToEnd {
protected:
    void SetUp() override
    {
        MixerEndToEnd::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        m_keyA = install("brisvel-e2e-tone-a", "Tone A");
        m_keyB = install("brisvel-e2e-tone-b", "Tone B");
        writeSine(m_tmp.path() / "a.wav", 30.0, kToneA, 0.5);
        writeSine(m_tmp.path() / "b.wav", 30.0, kToneB, 0.4);
    }

    void startBothTapped()
    {
        m_playerA = play("brisvel-e2e-tone-a", m_tmp.path() / "a.wav");
        m_playerB = play("brisvel-e2e-tone-b", m_tmp.path() / "b.wav");
        startMixer();
        ASSERT_TRUE(runUntil([&] { return tapped(m_keyA) && tapped(m_keyB); }, 5s))
            << "lastError: " << m_mixer->lastError().toStdString();
    }

    QString m_keyA;
    QString m_keyB;
    std::unique_ptr<Child> m_playerA;
    std::unique_ptr<Child> m_playerB;
};

} // namespace

TEST_F(MixerOnPipeWire, TwoAppsAtFullVolumeAreListedTappedAndHeardExactlyOnce)
{
    startBothTapped();
    QStringList listed;
    for (const auto &entry : m_mixer->entries()) {
        listed << entry.id;
    }
    EXPECT_TRUE(listed.contains(m_keyA));
    EXPECT_TRUE(listed.contains(m_keyB));

    // The recording equals the direct mix: nothing lost, nothing doubled.
    const auto rec = record("both", 700ms);
    EXPECT_NEAR(tailAmplitude(rec, kToneA), 0.5, 0.005);
    EXPECT_NEAR(tailAmplitude(rec, kToneB), 0.4, 0.004);
}

TEST_F(MixerOnPipeWire, VolumeScalesOneAppAndMuteSilencesItWhileItsMeterMoves)
{
    startBothTapped();
    m_mixer->setVolume(0.4F, m_keyA);
    auto rec = record("forty", 700ms);
    EXPECT_NEAR(tailAmplitude(rec, kToneA), 0.2, 0.002);
    EXPECT_NEAR(tailAmplitude(rec, kToneB), 0.4, 0.004);

    m_mixer->toggleMute(m_keyA);
    rec = record("muted", 700ms);
    EXPECT_LT(tailAmplitude(rec, kToneA), kSilent);
    EXPECT_NEAR(tailAmplitude(rec, kToneB), 0.4, 0.004);
    EXPECT_GT(levelOf(m_keyA), 0.1F) << "the meter shows the muted app's own level";

    m_mixer->toggleMute(m_keyA);
    rec = record("unmuted", 700ms);
    EXPECT_NEAR(tailAmplitude(rec, kToneA), 0.2, 0.002);
}

TEST_F(MixerOnPipeWire, AVolumeChangeRampsWithoutAStep)
{
    // A constant signal shows the gain itself, sample by sample.
    const QString key = install("brisvel-e2e-dc", "DC", streamPlayerTool());
    auto player = playTones("brisvel-e2e-dc", {"0:0.5"});
    startMixer();
    ASSERT_TRUE(runUntil([&] { return tapped(key); }, 5s));
    const auto rec = record("ramp", 500ms, "test-out", [&] { m_mixer->setVolume(0.4F, key); });
    ASSERT_GT(rec.frames(), framesOf(0.5));
    float largestStep = 0.0F;
    for (std::size_t f = framesOf(0.05); f + 1 < rec.frames(); ++f) {
        largestStep = std::max(largestStep, std::fabs(rec.at(f + 1, 0) - rec.at(f, 0)));
    }
    EXPECT_LE(largestStep, 0.5F * 0.001F + 1e-6F); // at most 0.001 of gain per frame
    EXPECT_NEAR(rec.at(rec.frames() - 1, 0), 0.2F, 1e-4F);
}

TEST_F(MixerOnPipeWire, ANewStreamOfAMutedAppNeverReachesTheOutput)
{
    const QString key = install("brisvel-e2e-late", "Late Streams", streamPlayerTool());
    startMixer();
    m_mixer->setVolume(0.0F, key); // muted before it ever played
    auto player = playTones("brisvel-e2e-late", {"440:0.5", "1000:0.5:2.5"});
    ASSERT_TRUE(runUntil([&] { return tapped(key); }, 2s));
    runFor(200ms);
    ASSERT_EQ(streamNodesOf("brisvel-e2e-late").size(), 1U);
    // The second stream opens 2.5 s after the first, while the app is tapped and muted.
    const auto rec = record("late", 3000ms);
    ASSERT_GT(rec.frames(), framesOf(2.0));
    EXPECT_EQ(firstAbove(rec, kSilent), std::nullopt) << "a sample of the muted app reached test-out";
    EXPECT_EQ(streamNodesOf("brisvel-e2e-late").size(), 2U);
}

TEST_F(MixerOnPipeWire, ASecondProcessJoinsTheTapAndTheFirstNeverLeavesIt)
{
    // The first process plays on the left channel only, the second on the right only.
    const auto sine = [](double f) {
        return [f](std::size_t n) {
            return static_cast<float>(0.5 * std::sin(2.0 * M_PI * f * static_cast<double>(n) / kRate));
        };
    };
    const auto silence = [](std::size_t) { return 0.0F; };
    writeStereo(m_tmp.path() / "left.wav", framesOf(30), sine(kToneA), silence);
    writeStereo(m_tmp.path() / "right.wav", framesOf(30), silence, sine(kToneB));
    startMixer();
    m_mixer->setVolume(0.0F, m_keyA);
    m_playerA = play("brisvel-e2e-tone-a", m_tmp.path() / "left.wav");
    ASSERT_TRUE(runUntil([&] { return tapped(m_keyA); }, 5s));
    runFor(300ms);
    std::unique_ptr<Child> second;
    const auto rec = record("second-process", 2500ms, "test-out",
                            [&] { second = play("brisvel-e2e-tone-a", m_tmp.path() / "right.wav"); });
    ASSERT_GT(rec.frames(), framesOf(2.0));
    float left = 0.0F;
    float rightTail = 0.0F;
    for (std::size_t f = 0; f < rec.frames(); ++f) {
        left = std::max(left, std::fabs(rec.at(f, 0)));
        if (f + framesOf(0.5) >= rec.frames()) {
            rightTail = std::max(rightTail, std::fabs(rec.at(f, 1)));
        }
    }
    EXPECT_LT(left, kSilent) << "the first process left the tap during the rebuild";
    EXPECT_LT(rightTail, kSilent) << "the second process was not tapped";
    ASSERT_TRUE(m_mixer->tapEntry(m_keyA).has_value());
    EXPECT_EQ(m_mixer->tapEntry(m_keyA)->objectIDs.size(), 2U);
}

TEST_F(MixerOnPipeWire, ATappedSignalArrivesWithNoGapDuplicateOrAddedDelay)
{
    // Sample-exact timing needs a machine that keeps up with the graph; on an overloaded one the direct
    // path itself drops cycles and the comparison says nothing about the tap.
    if (machineOverloaded()) {
        GTEST_SKIP() << "the machine stayed more than half busy for twenty seconds";
    }
    // Every sample encodes its index. The app plays untapped, is tapped, then released again: any delay
    // the tap added would show as a duplicate at the switch in and a gap at the switch out.
    writeSignal(m_tmp.path() / "index.wav", framesOf(30), indexSample);
    const auto file = m_tmp.path() / "index-rec.wav";
    auto recorder = startRecorder(file, m_tmp.path() / "index-rec.log");
    runFor(300ms);
    m_playerA = play("brisvel-e2e-tone-a", m_tmp.path() / "index.wav");
    runFor(2s);
    startMixer();
    ASSERT_TRUE(runUntil([&] { return tapped(m_keyA); }, 5s));
    runFor(20s);
    stopMixer();
    ASSERT_TRUE(runUntil([&] { return !m_playerA->running(); }, 15s));
    runFor(300ms);
    recorder->stop(SIGINT);
    const auto rec = readWav(file);
    ASSERT_TRUE(rec.has_value());
    const auto first = firstAbove(*rec, 0.0F);
    ASSERT_TRUE(first.has_value());
    std::size_t last = *first;
    for (std::size_t f = *first; f < rec->frames(); ++f) {
        if (rec->at(f, 0) != 0.0F) {
            last = f;
        }
    }
    EXPECT_GE(last - *first + 1, framesOf(29.9)) << "samples missing";
    // Split the recording into stretches of sound. Inside each, indices must be consecutive (no gap, no
    // duplicate). Its offset (frame - index) must stay that of the untapped start: a tap that added delay
    // would shift it.
    struct Stretch {
        std::size_t begin;
        std::size_t end;
        long offset;
        std::size_t breaks;
    };
    std::vector<Stretch> stretches;
    for (std::size_t f = *first; f <= last; ++f) {
        const float x = rec->at(f, 0);
        if (x == 0.0F) {
            continue;
        }
        const long offset =
            static_cast<long>((f - *first) % kIndexPeriod) - static_cast<long>(sampleIndex(x));
        if (stretches.empty() || f != stretches.back().end) {
            stretches.push_back({f, f + 1, offset, 0});
            continue;
        }
        Stretch &s = stretches.back();
        if (sampleIndex(x) != (sampleIndex(rec->at(f - 1, 0)) + 1) % kIndexPeriod) {
            ++s.breaks;
        }
        s.end = f + 1;
    }
    for (const auto &s : stretches) {
        std::cerr << "sound " << s.begin - *first << ".." << s.end - *first << " offset " << s.offset
                  << " breaks " << s.breaks << "\n";
    }
    // Untapped, tapped, untapped again. On a machine that keeps up both switches are seamless and the
    // recording is one stretch. A switch may instead pause the app's stream (the passive output stream joins
    // the graph late; at the switch out the session manager moves the stream back) for as long as the
    // shutdown test allows, two of the session's largest quanta, and drop up to two of the player's quanta
    // that were on their way through the tap: the stream then plays on a little later. What must never happen
    // is a repeated sample, or the app coming back earlier after the switch out: either would mean the tap
    // held samples back, i.e. added delay.
    ASSERT_FALSE(stretches.empty());
    EXPECT_LE(stretches.size(), 3U) << "more breaks than the switch in and the switch out";
    const auto wrapped = [](long v) {
        const long period = static_cast<long>(kIndexPeriod);
        return ((v % period) + period + period / 2) % period - period / 2;
    };
    const auto asyncVersion = asyncStreamSchedulingVersion();
    for (std::size_t i = 0; i < stretches.size(); ++i) {
        EXPECT_EQ(stretches[i].breaks, 0U) << "a gap or duplicate inside stretch " << i;
        if (i == 0) {
            continue;
        }
        const long silence = static_cast<long>(stretches[i].begin - stretches[i - 1].end);
        const long laterBy = wrapped(stretches[i].offset - stretches[i - 1].offset);
        const long lost = silence - laterBy;
        EXPECT_GE(laterBy, 0) << "the app came back earlier after switch " << i << ": the tap had delayed it";
        EXPECT_GE(lost, 0) << "samples repeated at switch " << i;
        if (asyncVersion) {
            std::cout << "open on PipeWire " << *asyncVersion << ": switch " << i << " dropped " << lost
                      << " frames (two of the player's quanta: 2048)\n";
        } else {
            EXPECT_LE(lost, 2048) << "switch " << i << " dropped more than two quanta";
        }
        EXPECT_LE(silence, 2 * 2048) << "switch " << i << " was silent for more than two quanta";
    }
}

// The daemon's clock settings changed while two tapped apps play, one on the left channel at 50 %, one on
// the right at 20 %. Every output is recorded from before the first change until after the last settled and
// judged in 20 ms windows: no window is louder than an app's volume, and once settled each app is heard whole
// in every window. The graph's quantum, read from the recorder's buffers, shows that a change took effect.
namespace {

constexpr float kLeftLevel = 0.5F; // each app's signal before its volume
constexpr float kRightLevel = 0.5F;
constexpr float kLeftVolume = 0.5F;
constexpr float kRightVolume = 0.2F;
constexpr float kLoudBound = 1.02F; // a window above this part of the app's volume is too loud
// A rate change stops the graph for a cycle; after that gap the players' and the recorder's resamplers
// start each app's signal again as a band-limited step, which overshoots its own level by the Gibbs
// phenomenon (about 9 %, more through two resamplers in a row). A lost tap would show twice or five times
// the volume.
constexpr float kLoudBoundAfterRateChange = 1.2F;
constexpr float kWholeBound = 0.90F; // a settled window below it lost part of the app
constexpr auto kSettle = 1500ms;

struct ClockStep {
    const char *key; // of the "settings" metadata
    const char *value;
};

struct ClockChange {
    const char *name;
    std::vector<ClockStep> steps;                    // each followed by kSettle
    std::optional<std::size_t> settledQuantum;       // the graph's quantum once settled, when it is known
    std::optional<std::size_t> settledQuantumAtMost; // or its bound
    float loudBound = kLoudBound;
};

void PrintTo(const ClockChange &change, std::ostream *os)
{
    *os << change.name;
}

// The settings the tests change, as they were before, written back at teardown even when a test failed.
class SavedClockSettings {
public:
    SavedClockSettings()
    {
        for (const char *key : kKeys) {
            const auto out = runCommand({"pw-metadata", "-n", "settings", "0", key});
            const std::string text = out.value_or("");
            const auto begin = text.find("value:'");
            const auto end = begin == std::string::npos ? begin : text.find('\'', begin + 7);
            m_values.emplace_back(key,
                                  end == std::string::npos ? "0" : text.substr(begin + 7, end - begin - 7));
        }
    }
    void restore() const
    {
        for (const auto &[key, value] : m_values) {
            runCommand({"pw-metadata", "-n", "settings", "0", key, value});
        }
    }

private:
    static constexpr std::array kKeys{"clock.force-quantum", "clock.force-rate", "clock.max-quantum"};
    std::vector<std::pair<std::string, std::string>> m_values;
};

// The loudest window of each channel over every output, relative to the app's volume, and the quietest
// settled one.
struct ClockFindings {
    std::size_t windows = 0;
    std::size_t settledWindows = 0;
    float loudestLeft = 0.0F;
    float loudestRight = 0.0F;
    float quietestSettledLeft = 1e9F;
    float quietestSettledRight = 1e9F;
    std::size_t settledQuantum = 0; // the largest buffer the recorder got once settled
    std::int64_t loudestAtMs = 0;   // the loudest window of either app, after the start of the span

    void print(const char *name) const
    {
        std::cout << name << ": " << windows << " windows (" << settledWindows
                  << " settled), loudest relative to the volume: left " << loudestLeft << ", right "
                  << loudestRight << "; quietest settled: left " << quietestSettledLeft << ", right "
                  << quietestSettledRight << "; loudest at " << loudestAtMs << " ms; settled quantum "
                  << settledQuantum << "\n";
    }
};

ClockFindings judgeClockChange(const std::vector<TimedOutput> &outputs, std::int64_t settledFrom)
{
    ClockFindings f;
    const auto span = judgedSpan(outputs, 0);
    if (!span) {
        return f;
    }
    f.windows = span->windows();
    std::vector<float> left(f.windows, 0.0F);
    std::vector<float> right(f.windows, 0.0F);
    for (const auto &out : outputs) {
        for (std::size_t frame = 0; frame < out.frames(); ++frame) {
            const std::int64_t t = out.timeOf(frame);
            if (t < span->begin || t > span->end) {
                continue;
            }
            const auto w = span->windowOf(t);
            left[w] = std::max(left[w], std::fabs(out.at(frame, 0)));
            right[w] = std::max(right[w], std::fabs(out.at(frame, 1)));
        }
        for (std::size_t b = 1; b + 1 < out.buffers.size(); ++b) {
            if (out.buffers[b].first >= settledFrom && out.buffers[b + 1].first < span->end) {
                f.settledQuantum =
                    std::max(f.settledQuantum, out.buffers[b + 1].second - out.buffers[b].second);
            }
        }
    }
    for (std::size_t w = 0; w < f.windows; ++w) {
        const float l = left[w] / (kLeftLevel * kLeftVolume);
        const float r = right[w] / (kRightLevel * kRightVolume);
        if (std::max(l, r) > std::max(f.loudestLeft, f.loudestRight)) {
            f.loudestAtMs = static_cast<std::int64_t>(w) * kWindowNs / 1'000'000;
        }
        f.loudestLeft = std::max(f.loudestLeft, l);
        f.loudestRight = std::max(f.loudestRight, r);
        if (span->begin + static_cast<std::int64_t>(w) * kWindowNs >= settledFrom) {
            ++f.settledWindows;
            f.quietestSettledLeft = std::min(f.quietestSettledLeft, l);
            f.quietestSettledRight = std::min(f.quietestSettledRight, r);
        }
    }
    return f;
}

// When the graph ran again after the last stop that ended after `after`, if it stopped. PipeWire 1.4 changes
// the quantum or rate by suspending the driver and every node that follows it and negotiating every link
// again (the graph stops for about 150 to 350 ms, and what the players had queued is dropped, with or without
// taps); 0.3 only makes the next cycle longer. A stop is a buffer that comes more than 50 ms after the
// previous one's length.
std::optional<std::int64_t> lastRestartAfter(const std::vector<TimedOutput> &outputs, std::int64_t after)
{
    constexpr std::int64_t kStopNs = 50'000'000;
    std::optional<std::int64_t> restart;
    for (const auto &out : outputs) {
        for (std::size_t b = 1; b < out.buffers.size(); ++b) {
            const auto &[previousAt, previousFrame] = out.buffers[b - 1];
            const auto &[at, frame] = out.buffers[b];
            const auto lengthNs = static_cast<std::int64_t>(frame - previousFrame) * 1'000'000'000 / kRate;
            if (at > after && at - previousAt > lengthNs + kStopNs) {
                restart = std::max(restart.value_or(at), at);
            }
        }
    }
    return restart;
}

class MixerClockChanges : public MixerOnPipeWire, public ::testing::WithParamInterface<ClockChange> {
protected:
    void SetUp() override
    {
        MixerOnPipeWire::SetUp();
        m_saved.emplace();
    }
    void TearDown() override
    {
        MixerOnPipeWire::TearDown();
        if (m_saved) {
            m_saved->restore(); // the session is shared with the next test
        }
    }

    std::optional<SavedClockSettings> m_saved;
};

} // namespace

TEST_P(MixerClockChanges, NeverCrashAndNeverLetAnAppPastItsVolume)
{
    const ClockChange &change = GetParam();
    const auto constant = [](float level) { return [level](std::size_t) { return level; }; };
    writeStereo(m_tmp.path() / "left.wav", framesOf(30), constant(kLeftLevel), constant(0.0F));
    writeStereo(m_tmp.path() / "right.wav", framesOf(30), constant(0.0F), constant(kRightLevel));
    m_playerA = play("brisvel-e2e-tone-a", m_tmp.path() / "left.wav");
    m_playerB = play("brisvel-e2e-tone-b", m_tmp.path() / "right.wav");
    startMixer();
    m_mixer->setVolume(kLeftVolume, m_keyA);
    m_mixer->setVolume(kRightVolume, m_keyB);
    ASSERT_TRUE(runUntil([&] { return tapped(m_keyA) && tapped(m_keyB); }, 5s))
        << m_mixer->lastError().toStdString();
    runFor(500ms); // the gain ramps are done

    OutputRecorder recorder(m_tmp.path() / "rec", {"test-out", "test-out-2"});
    ASSERT_TRUE(recorder.start());
    runFor(300ms);
    std::int64_t lastStepAt = 0;
    for (const ClockStep &step : change.steps) {
        lastStepAt = monotonicNow();
        ASSERT_TRUE(runCommand({"pw-metadata", "-n", "settings", "0", step.key, step.value}));
        runFor(kSettle);
    }
    ASSERT_TRUE(tapped(m_keyA) && tapped(m_keyB)) << m_mixer->lastError().toStdString();
    const auto outputs = recorder.stop();

    // Settled half a second after the last change, or after the graph ran again if it stopped for it: the
    // stop is the daemon's, and its length is not ours to judge.
    const auto restart = lastRestartAfter(outputs, lastStepAt);
    const std::int64_t settledFrom = std::max(lastStepAt, restart.value_or(lastStepAt)) + 500ms / 1ns;
    ASSERT_LT(settledFrom, monotonicNow() - 500ms / 1ns)
        << "too little was recorded after the graph ran again";
    const ClockFindings f = judgeClockChange(outputs, settledFrom);
    f.print(change.name);
    if (restart) {
        std::cout << change.name << ": the graph ran again " << (*restart - lastStepAt) / 1'000'000
                  << " ms after the last change\n";
    }
    ASSERT_GT(f.settledWindows, 10U);
    EXPECT_LE(f.loudestLeft, change.loudBound) << "the app at 50 % was louder than its volume";
    EXPECT_LE(f.loudestRight, change.loudBound) << "the app at 20 % was louder than its volume";
    EXPECT_GE(f.quietestSettledLeft, kWholeBound) << "the app at 50 % was missing from part of the cycles";
    EXPECT_GE(f.quietestSettledRight, kWholeBound) << "the app at 20 % was missing from part of the cycles";
    if (change.settledQuantum) {
        EXPECT_EQ(f.settledQuantum, *change.settledQuantum) << "the change did not take effect";
    }
    if (change.settledQuantumAtMost) {
        EXPECT_LE(f.settledQuantum, *change.settledQuantumAtMost) << "the change did not take effect";
    }
}

// The taps are made at the session's defaults (a maximum quantum of 2048, 48 kHz).
INSTANTIATE_TEST_SUITE_P(
    Settings, MixerClockChanges,
    ::testing::Values(
        ClockChange{"QuantumForcedTo4096", {{"clock.force-quantum", "4096"}}, 4096, std::nullopt},
        ClockChange{"QuantumForcedTo8192", {{"clock.force-quantum", "8192"}}, 8192, std::nullopt},
        ClockChange{"MaximumRaisedTo8192ThenForced",
                    {{"clock.max-quantum", "8192"}, {"clock.force-quantum", "8192"}},
                    8192,
                    std::nullopt},
        ClockChange{"ForcedQuantumRemovedAgain",
                    {{"clock.force-quantum", "8192"}, {"clock.force-quantum", "0"}},
                    std::nullopt,
                    2048},
        ClockChange{"RateForcedTo44100AndBackTo48000",
                    {{"clock.force-rate", "44100"}, {"clock.force-rate", "48000"}},
                    std::nullopt,
                    2048,
                    kLoudBoundAfterRateChange}),
    [](const ::testing::TestParamInfo<ClockChange> &info) { return std::string(info.param.name); });
