// Applications sent to outputs of their own: A to a second output, B on the default. Every output is
// recorded at once and judged in windows of 20 ms on one time line: A (a constant on the left channel) and
// B (a constant on the right) are heard only where they were sent, never louder than their volume, and a
// muted A nowhere. The chosen output is then destroyed while A plays (A goes on on the default output at its
// level), made again under the same node name (A returns to it), and Brisvel is restarted (A plays there
// again from its tap's first cycle).
#include "HardwareHarness.h"
#include "MixerHarness.h"
#include "OutputTimeline.h"
#include "ProcessTap.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <map>

using namespace pwtest;
using namespace std::chrono_literals;

namespace {

constexpr float kLevel = 0.5F;      // both players' constant
constexpr float kAVolume = 0.5F;    // A plays at 0.25
constexpr float kBVolume = 0.8F;    // B plays at 0.4
constexpr float kTolerance = 1.02F; // never louder than its volume, within 2 %
constexpr float kHeard = 0.05F;     // a sample of the app
constexpr float kSilent = 0.001F;   // nothing of the app
constexpr std::int64_t kMaxQuantum = 2048;
const std::string kChosenSink = "brisvel-e2e-chosen-out";

// One channel (one app) on one output over the judged time.
struct Channel {
    float peak = 0.0F;
    std::size_t heardWindows = 0;
};

struct Findings {
    std::size_t windows = 0;
    std::map<std::string, Channel> a; // by sink
    std::map<std::string, Channel> b;
    std::int64_t aLongestSilence = 0; // frames in which A was heard on no output
    std::string aLastHeardOn;

    void print(const char *what) const
    {
        std::cout << what << ": " << windows << " windows;";
        for (const auto &[sink, c] : a) {
            std::cout << " A on " << sink << " peak " << c.peak << " in " << c.heardWindows << " windows;";
        }
        for (const auto &[sink, c] : b) {
            std::cout << " B on " << sink << " peak " << c.peak << " in " << c.heardWindows << " windows;";
        }
        std::cout << " A's longest silence " << aLongestSilence << " frames, last heard on " << aLastHeardOn
                  << "\n";
    }
};

// Judges every output from `from` (monotonic ns; 0: the first moment every output was recorded) on.
Findings judge(const std::vector<TimedOutput> &outputs, std::int64_t from = 0)
{
    Findings f;
    const auto span = judgedSpan(outputs, from);
    if (!span) {
        return f;
    }
    const std::int64_t begin = span->begin;
    const std::int64_t end = span->end;
    f.windows = span->windows();
    HeardStretches aHeard;
    std::int64_t lastHeard = 0;
    for (const auto &out : outputs) {
        std::vector<float> aByWindow(f.windows, 0.0F);
        std::vector<float> bByWindow(f.windows, 0.0F);
        std::int64_t stretch = -1;
        std::int64_t previous = 0;
        for (std::size_t frame = 0; frame < out.frames(); ++frame) {
            const std::int64_t t = out.timeOf(frame);
            const float a = std::fabs(out.at(frame, 0));
            const float b = std::fabs(out.at(frame, 1));
            if (a > kHeard && stretch < 0) {
                stretch = t;
            } else if (a <= kHeard && stretch >= 0) {
                aHeard.emplace_back(stretch, previous + kFrameNs);
                stretch = -1;
            }
            previous = t;
            if (t < begin || t > end) {
                continue;
            }
            if (a > kHeard && t >= lastHeard) {
                lastHeard = t;
                f.aLastHeardOn = out.sink;
            }
            const auto w = span->windowOf(t);
            aByWindow[w] = std::max(aByWindow[w], a);
            bByWindow[w] = std::max(bByWindow[w], b);
        }
        if (stretch >= 0) {
            aHeard.emplace_back(stretch, previous + kFrameNs);
        }
        Channel &a = f.a[out.sink];
        Channel &b = f.b[out.sink];
        for (std::size_t w = 0; w < f.windows; ++w) {
            a.peak = std::max(a.peak, aByWindow[w]);
            b.peak = std::max(b.peak, bByWindow[w]);
            a.heardWindows += aByWindow[w] > kSilent ? 1 : 0;
            b.heardWindows += bByWindow[w] > kSilent ? 1 : 0;
        }
    }
    const std::int64_t longest = silencesBetween(std::move(aHeard), *span, 0).longest;
    f.aLongestSilence = std::llround(static_cast<double>(longest) * 48000.0 / 1e9);
    return f;
}

class ChosenOutputs : public MixerEndToEnd {
protected:
    void SetUp() override
    {
        MixerEndToEnd::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        m_aKey = install("brisvel-e2e-choice-a", "Choice Player A");
        m_bKey = install("brisvel-e2e-choice-b", "Choice Player B");
        const std::size_t frames = framesOf(60);
        writeStereo(
            m_tmp.path() / "a.wav", frames, [](std::size_t) { return kLevel; },
            [](std::size_t) { return 0.0F; });
        writeStereo(
            m_tmp.path() / "b.wav", frames, [](std::size_t) { return 0.0F; },
            [](std::size_t) { return kLevel; });
    }

    void TearDown() override
    {
        MixerEndToEnd::TearDown();
        if (!m_module.empty()) {
            runCommand({"pactl", "unload-module", m_module});
        }
    }

    // The chosen output, a null sink through pipewire-pulse, made (again) under its one node name.
    void loadChosenOutput()
    {
        auto module = runCommand({"pactl", "load-module", "module-null-sink", "sink_name=" + kChosenSink,
                                  "sink_properties=session.suspend-timeout-seconds=0"});
        ASSERT_TRUE(module.has_value());
        m_module = *module;
        while (!m_module.empty() && m_module.back() == '\n') {
            m_module.pop_back();
        }
        ASSERT_TRUE(runUntil([] { return hasNode(kChosenSink); }, 3s));
    }
    void unloadChosenOutput()
    {
        EXPECT_TRUE(runCommand({"pactl", "unload-module", m_module}).has_value());
        m_module.clear();
    }
    static bool hasNode(const std::string &name)
    {
        const auto names = nodeNames();
        return std::find(names.begin(), names.end(), name) != names.end();
    }
    // Whether A's tap plays to the output with the UID.
    [[nodiscard]] bool aPlaysOn(const std::string &uid) const
    {
        const ProcessTap *tap = m_mixer ? m_mixer->tapFor(m_aKey) : nullptr;
        return tap != nullptr &&
               stringProperty(*m_hardware, tap->outputDevice(), hal::kAudioDevicePropertyDeviceUID) == uid;
    }

    std::vector<TimedOutput> recordWhile(const std::vector<std::string> &sinks,
                                         const std::function<void()> &events)
    {
        OutputRecorder recorder(m_tmp.path() / ("rec-" + std::to_string(++m_recordings)), sinks);
        EXPECT_TRUE(recorder.start());
        runFor(300ms);
        events();
        runFor(1000ms);
        return recorder.stop();
    }

    // A heard only on `aOn` at its volume (or nowhere when muted), B only on test-out at its volume.
    static void expectSeparated(const Findings &f, const std::string &aOn, bool aMuted)
    {
        ASSERT_GT(f.windows, 0U);
        for (const auto &[sink, a] : f.a) {
            SCOPED_TRACE(sink);
            if (sink == aOn && !aMuted) {
                EXPECT_GT(a.peak, kLevel * kAVolume * 0.9F);
                EXPECT_LE(a.peak, kLevel * kAVolume * kTolerance);
            } else {
                EXPECT_EQ(a.heardWindows, 0U) << "A was heard on " << sink << " at up to " << a.peak;
            }
        }
        for (const auto &[sink, b] : f.b) {
            SCOPED_TRACE(sink);
            if (sink == "test-out") {
                EXPECT_GT(b.peak, kLevel * kBVolume * 0.9F);
                EXPECT_LE(b.peak, kLevel * kBVolume * kTolerance);
            } else {
                EXPECT_EQ(b.heardWindows, 0U) << "B was heard on " << sink << " at up to " << b.peak;
            }
        }
    }

    QString m_aKey;
    QString m_bKey;
    std::string m_module;
    int m_recordings = 0;
};

} // namespace

TEST_F(ChosenOutputs, AnAppSentToASecondOutputPlaysOnlyThereFollowsItAwayAndBackAndKeepsItAcrossARestart)
{
    ASSERT_NO_FATAL_FAILURE(loadChosenOutput());
    const auto a = play("brisvel-e2e-choice-a", m_tmp.path() / "a.wav");
    const auto b = play("brisvel-e2e-choice-b", m_tmp.path() / "b.wav");
    ASSERT_TRUE(waitUntil(
        [] {
            return !streamNodesOf("brisvel-e2e-choice-a").empty() &&
                   !streamNodesOf("brisvel-e2e-choice-b").empty();
        },
        3s));
    const bool busy = machineOverloaded();
    startMixer();
    m_mixer->setVolume(kAVolume, m_aKey);
    m_mixer->setVolume(kBVolume, m_bKey);
    ASSERT_TRUE(runUntil([&] { return tapped(m_aKey) && tapped(m_bKey); }, 5s))
        << m_mixer->lastError().toStdString();
    EXPECT_TRUE(m_mixer->setOutput(QString::fromStdString(kChosenSink), m_aKey));
    ASSERT_TRUE(runUntil([&] { return aPlaysOn(kChosenSink); }, 3s));
    runFor(500ms); // the gain ramps and the move are done
    const std::vector<std::string> sinks = {kChosenSink, "test-out", "test-out-2"};

    {
        SCOPED_TRACE("A on its output, B on the default");
        const Findings f = judge(recordWhile(sinks, [] {}));
        f.print("A sent to its output");
        expectSeparated(f, kChosenSink, false);
    }
    {
        SCOPED_TRACE("A muted");
        m_mixer->toggleMute(m_aKey);
        runFor(300ms);
        const Findings f = judge(recordWhile(sinks, [] {}));
        f.print("A muted");
        expectSeparated(f, kChosenSink, true);
        m_mixer->toggleMute(m_aKey);
        runFor(300ms);
    }
    {
        SCOPED_TRACE("the chosen output destroyed");
        const auto outputs = recordWhile(sinks, [&] {
            unloadChosenOutput();
            ASSERT_TRUE(runUntil([&] { return aPlaysOn("test-out"); }, 3s));
        });
        Findings f = judge(outputs);
        f.print("the chosen output destroyed");
        EXPECT_EQ(f.aLastHeardOn, "test-out");
        EXPECT_LE(f.a["test-out"].peak, kLevel * kAVolume * kTolerance);
        EXPECT_EQ(f.a["test-out-2"].heardWindows, 0U);
        EXPECT_LE(f.b["test-out"].peak, kLevel * kBVolume * kTolerance);
        if (!busy) {
            // The output goes before anything can follow it: what it had not played yet is lost, and the
            // tap's output side is linked to the default output anew (the app's streams stay on the tap),
            // then plays from the default output's next cycle, one quantum later.
            if (const auto version = asyncStreamSchedulingVersion()) {
                std::cout << "open on PipeWire " << *version << ": A silent for " << f.aLongestSilence
                          << " frames after its chosen output went (two quanta: " << 2 * kMaxQuantum << ")\n";
            } else {
                EXPECT_LE(f.aLongestSilence, 2 * kMaxQuantum);
            }
        }
        EXPECT_EQ(m_mixer->outputFor(m_aKey), QString::fromStdString(kChosenSink)); // still the choice
    }
    {
        SCOPED_TRACE("the chosen output made again");
        const auto outputs = recordWhile({"test-out", "test-out-2"}, [&] {
            ASSERT_NO_FATAL_FAILURE(loadChosenOutput());
            ASSERT_TRUE(runUntil([&] { return aPlaysOn(kChosenSink); }, 3s));
        });
        Findings f = judge(outputs);
        f.print("the chosen output made again");
        EXPECT_LE(f.a["test-out"].peak, kLevel * kAVolume * kTolerance);
        runFor(300ms);
        const Findings back = judge(recordWhile(sinks, [] {}));
        back.print("A back on its output");
        expectSeparated(back, kChosenSink, false);
    }
    {
        SCOPED_TRACE("Brisvel restarted");
        stopMixer();
        m_defaults->flush();
        m_defaults =
            std::make_unique<UserDefaults>(QString::fromStdString((m_tmp.path() / "defaults.json").string()));
        runFor(300ms);
        std::int64_t tappedAt = 0;
        const auto outputs = recordWhile(sinks, [&] {
            startMixer();
            ASSERT_TRUE(runUntil([&] { return tapped(m_aKey) && tapped(m_bKey); }, 5s));
            tappedAt = monotonicNow();
            EXPECT_TRUE(aPlaysOn(kChosenSink));
        });
        const Findings f = judge(outputs, tappedAt);
        f.print("after the restart");
        expectSeparated(f, kChosenSink, false);
    }
}

// A mono output sums what is linked into it: the tap's two channels reach its one port each at half, so A
// is heard there as the downmix of its channels at its volume, never as their sum.
TEST_F(ChosenOutputs, AnAppSentToAMonoOutputIsHeardThereAsItsDownmixNeverLouder)
{
    const std::string mono = "brisvel-e2e-mono-out";
    auto module = runCommand({"pactl", "load-module", "module-null-sink", "sink_name=" + mono, "channels=1",
                              "channel_map=mono", "sink_properties=session.suspend-timeout-seconds=0"});
    ASSERT_TRUE(module.has_value());
    m_module = *module;
    while (!m_module.empty() && m_module.back() == '\n') {
        m_module.pop_back();
    }
    ASSERT_TRUE(runUntil([&] { return hasNode(mono); }, 3s));
    // Both channels of A carry the constant, so a sum would be heard at twice the downmix.
    writeStereo(
        m_tmp.path() / "both.wav", framesOf(60), [](std::size_t) { return kLevel; },
        [](std::size_t) { return kLevel; });
    const auto a = play("brisvel-e2e-choice-a", m_tmp.path() / "both.wav");
    ASSERT_TRUE(waitUntil([] { return !streamNodesOf("brisvel-e2e-choice-a").empty(); }, 3s));
    startMixer();
    m_mixer->setVolume(kAVolume, m_aKey);
    ASSERT_TRUE(runUntil([&] { return tapped(m_aKey); }, 5s)) << m_mixer->lastError().toStdString();
    EXPECT_TRUE(m_mixer->setOutput(QString::fromStdString(mono), m_aKey));
    ASSERT_TRUE(runUntil([&] { return aPlaysOn(mono); }, 3s));
    runFor(500ms);
    const Findings f = judge(recordWhile({mono, "test-out"}, [] {}));
    f.print("A on a mono output");
    ASSERT_GT(f.windows, 0U);
    const Channel &onMono = f.a.at(mono);
    EXPECT_GT(onMono.peak, kLevel * kAVolume * 0.9F);
    EXPECT_LE(onMono.peak, kLevel * kAVolume * kTolerance) << "the mono output got the sum of A's channels";
    EXPECT_EQ(onMono.heardWindows, f.windows);
    EXPECT_EQ(f.a.at("test-out").heardWindows, 0U);
}
