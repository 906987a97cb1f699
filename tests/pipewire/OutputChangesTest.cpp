// Outputs that change while applications play: the default switched away and back, outputs added and
// removed beside it, the default's node destroyed, and a stream that another mixer had sent to an output of
// its own. Every output is recorded at once, from before the event until after it settled, and judged in
// windows of 20 ms on one time line: a muted app is never heard, an app at 50 % is never louder, no app is
// heard twice, and an app is silent at a switch for at most two of the session's quanta.
#include "HardwareHarness.h"
#include "LogCapture.h"
#include "MixerHarness.h"
#include "OutputTimeline.h"
#include "ProcessTap.h"

#include <algorithm>
#include <cmath>
#include <iostream>

using namespace pwtest;
using namespace std::chrono_literals;

namespace {

constexpr float kMutedLevel = 0.5F; // the muted app: a constant on the left channel
// The app at 50 % plays on the right channel a signal whose every sample names its own frame:
// 0.25 + (frame + 1) / 2^24, exact in float32 and still exact at half gain. Its samples at full level lie
// above 0.25, at 50 % at or below 0.1875.
constexpr double kIndexScale = 16777216.0; // 2^24
constexpr std::size_t kIndexFrames = std::size_t{1} << 21;
constexpr float kHalfPeak = 0.375F;
constexpr float kHalfBound = 0.52F * kHalfPeak;
constexpr float kMutedBound = 0.001F * kMutedLevel;
constexpr float kPresent = 0.05F; // the app at 50 % is heard in this sample
// The largest quantum of the session (pw-cat asks for more and is clamped to it).
constexpr std::int64_t kMaxQuantum = 2048;

float halfAppSample(std::size_t frame)
{
    return static_cast<float>(0.25 + static_cast<double>(frame % kIndexFrames + 1) / kIndexScale);
}

// The frame a sample of the app at 50 % names, when it is one.
std::optional<std::size_t> halfAppFrame(float x)
{
    const double v = 2.0 * static_cast<double>(x);
    const double k = std::round((v - 0.25) * kIndexScale);
    if (k < 1.0 || k > static_cast<double>(kIndexFrames) || 0.25 + k / kIndexScale != v) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(k) - 1;
}

// What the recordings show, over the time every output was recorded.
struct Findings {
    std::size_t windows = 0;            // 20 ms windows judged
    float mutedPeak = 0.0F;             // loudest sample of the muted app on any output
    std::size_t mutedWindows = 0;       // windows in which it was heard
    float halfPeak = 0.0F;              // loudest sample of the app at 50 %
    std::size_t loudWindows = 0;        // windows in which it was louder than 52 %
    std::size_t heardTwice = 0;         // its samples that reached an output more than once
    std::size_t frames = 0;             // its samples heard
    std::int64_t longestSilence = 0;    // longest stretch (ns) in which it was heard nowhere
    std::vector<std::int64_t> silences; // every stretch of a millisecond or more, in frames
    std::string where;                  // the output it was heard on last

    void print(const char *what) const
    {
        std::cout << what << ": " << windows << " windows, muted app peak " << mutedPeak << " ("
                  << mutedWindows << " windows heard), app at 50 % peak " << halfPeak << " (" << loudWindows
                  << " windows too loud), " << heardTwice << " of " << frames
                  << " samples heard twice, longest silence " << longestSilence / kFrameNs << " frames ("
                  << longestSilence / 1'000'000 << " ms), last heard on " << where << "; silences (frames):";
        for (const auto frames : silences) {
            std::cout << " " << frames;
        }
        std::cout << "\n";
    }
};

// The longest silence in frames, to the nearest frame (the time line is in ns).
std::int64_t silentFrames(const Findings &f)
{
    return std::llround(static_cast<double>(f.longestSilence) * 48000.0 / 1e9);
}

// Judges the recordings from `from` (monotonic ns) on, or from the first moment every output was recorded.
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
    std::vector<float> mutedByWindow(f.windows, 0.0F);
    std::vector<float> halfByWindow(f.windows, 0.0F);
    std::vector<std::uint8_t> seen(kIndexFrames, 0);
    HeardStretches heard; // the app at 50 %
    std::int64_t lastHeard = 0;
    for (const auto &out : outputs) {
        constexpr std::int64_t kNone = -1;
        std::int64_t stretchStart = kNone;
        std::int64_t previous = 0;
        for (std::size_t frame = 0; frame < out.frames(); ++frame) {
            const std::int64_t t = out.timeOf(frame);
            const float muted = std::fabs(out.at(frame, 0));
            const float half = std::fabs(out.at(frame, 1));
            const bool present = half > kPresent;
            if (present && stretchStart == kNone) {
                stretchStart = t;
            } else if (!present && stretchStart != kNone) {
                heard.emplace_back(stretchStart, previous + kFrameNs);
                stretchStart = kNone;
            }
            previous = t;
            if (t < begin) {
                continue;
            }
            if (present && t >= lastHeard) {
                lastHeard = t;
                f.where = out.sink;
            }
            if (t > end) {
                continue;
            }
            const auto w = span->windowOf(t);
            mutedByWindow[w] = std::max(mutedByWindow[w], muted);
            halfByWindow[w] = std::max(halfByWindow[w], half);
            if (const auto index = halfAppFrame(out.at(frame, 1)); present && index) {
                ++f.frames;
                if (seen[*index]++ > 0) {
                    ++f.heardTwice;
                }
            }
        }
        if (stretchStart != kNone) {
            heard.emplace_back(stretchStart, previous + kFrameNs);
        }
    }
    for (std::size_t w = 0; w < f.windows; ++w) {
        f.mutedPeak = std::max(f.mutedPeak, mutedByWindow[w]);
        f.halfPeak = std::max(f.halfPeak, halfByWindow[w]);
        f.mutedWindows += mutedByWindow[w] > kMutedBound ? 1 : 0;
        f.loudWindows += halfByWindow[w] > kHalfBound ? 1 : 0;
    }
    const Silences silences = silencesBetween(std::move(heard), *span, 1'000'000);
    for (const std::int64_t silence : silences.each) {
        f.silences.push_back(std::llround(static_cast<double>(silence) * 48000.0 / 1e9));
    }
    f.longestSilence = silences.longest;
    return f;
}

class OutputChanges : public MixerEndToEnd {
protected:
    void SetUp() override
    {
        MixerEndToEnd::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        m_mutedKey = install("brisvel-e2e-out-muted", "Muted Player");
        m_halfKey = install("brisvel-e2e-out-half", "Half Player");
        const std::size_t frames = framesOf(40);
        writeStereo(
            m_tmp.path() / "muted.wav", frames, [](std::size_t) { return kMutedLevel; },
            [](std::size_t) { return 0.0F; });
        writeStereo(
            m_tmp.path() / "half.wav", frames, [](std::size_t) { return 0.0F; }, halfAppSample);
    }

    void TearDown() override
    {
        MixerEndToEnd::TearDown();
        for (const auto &module : m_modules) {
            runCommand({"pactl", "unload-module", module});
        }
        setDefaultSink("test-out"); // the session is shared with the next test
    }

    void startPlayers()
    {
        m_mutedPlayer = play("brisvel-e2e-out-muted", m_tmp.path() / "muted.wav");
        m_halfPlayer = play("brisvel-e2e-out-half", m_tmp.path() / "half.wav");
        ASSERT_TRUE(waitUntil(
            [] {
                return !streamNodesOf("brisvel-e2e-out-muted").empty() &&
                       !streamNodesOf("brisvel-e2e-out-half").empty();
            },
            3s));
    }

    // Both players tapped: one muted, one at 50 %.
    void startTapped()
    {
        startMixer();
        m_mixer->setVolume(0.0F, m_mutedKey);
        m_mixer->setVolume(0.5F, m_halfKey);
        ASSERT_TRUE(runUntil([&] { return tapped(m_mutedKey) && tapped(m_halfKey); }, 5s))
            << m_mixer->lastError().toStdString();
        runFor(500ms); // the gain ramps are done
    }

    // A null output through pipewire-pulse; unloaded again at teardown if the test did not.
    std::string loadOutput(const std::string &name)
    {
        auto module = runCommand({"pactl", "load-module", "module-null-sink", "sink_name=" + name,
                                  "sink_properties=session.suspend-timeout-seconds=0"});
        EXPECT_TRUE(module.has_value());
        std::string id = module.value_or("");
        while (!id.empty() && id.back() == '\n') {
            id.pop_back();
        }
        m_modules.push_back(id);
        return id;
    }
    void unloadOutput(const std::string &module)
    {
        EXPECT_TRUE(runCommand({"pactl", "unload-module", module}).has_value());
        std::erase(m_modules, module);
    }
    [[nodiscard]] std::string defaultUid() const
    {
        const auto device = defaultOutput(*m_hardware);
        return device ? stringProperty(*m_hardware, *device, hal::kAudioDevicePropertyDeviceUID).value_or("")
                      : "";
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

    // The silence at a switch, on a machine that keeps up with the graph; on an overloaded one the graph
    // itself drops cycles, and only the levels are judged.
    void expectShortSilence(const Findings &f, std::int64_t bound) const
    {
        if (m_busy) {
            std::cout << "the machine was too busy to judge silences\n";
            return;
        }
        EXPECT_LE(silentFrames(f), bound);
    }

    void expectOwnOutputKept(const std::string &halfPlayer, const std::function<void(unsigned)> &sendAway);

    static void expectHeldLevels(const Findings &f)
    {
        EXPECT_GT(f.windows, 0U);
        EXPECT_EQ(f.mutedWindows, 0U) << "the muted app was heard, at up to " << f.mutedPeak;
        EXPECT_EQ(f.loudWindows, 0U) << "the app at 50 % was louder, up to " << f.halfPeak;
        EXPECT_EQ(f.heardTwice, 0U) << "the app at 50 % was heard twice";
        EXPECT_GT(f.frames, 0U);
    }

    QString m_mutedKey;
    QString m_halfKey;
    std::unique_ptr<Child> m_mutedPlayer;
    std::unique_ptr<Child> m_halfPlayer;
    std::vector<std::string> m_modules;
    int m_recordings = 0;
    bool m_busy = false;
};

} // namespace

TEST_F(OutputChanges, TenSwitchesAwayAndBackNeverLetAnAppPastItsVolume)
{
    startPlayers();
    LogCapture log;
    startTapped();
    const auto outputs = recordWhile({"test-out", "test-out-2"}, [&] {
        for (int i = 0; i < 10; ++i) {
            for (const char *sink : {"test-out-2", "test-out"}) {
                ASSERT_TRUE(setDefaultSink(sink));
                ASSERT_TRUE(runUntil([&] { return defaultUid() == sink; }, 3s)) << sink;
                runFor(400ms);
            }
        }
    });
    const Findings f = judge(outputs);
    f.print("ten switches away and back");
    expectHeldLevels(f);
    expectShortSilence(f, 2 * kMaxQuantum);
    EXPECT_EQ(f.where, "test-out");
    EXPECT_EQ(log.count(QStringLiteral("com.zelgrove.Brisvel.AudioMixer"),
                        QStringLiteral("Rebuilding taps: default output changed")),
              20);
}

TEST_F(OutputChanges, OutputsAddedAndRemovedBesideTheDefaultChangeNothing)
{
    startPlayers();
    LogCapture log;
    startTapped();
    const hal::AudioObjectID mutedTap = m_mixer->tapFor(m_mutedKey)->tapID();
    const hal::AudioObjectID halfTap = m_mixer->tapFor(m_halfKey)->tapID();
    const auto outputs = recordWhile({"test-out", "test-out-2"}, [&] {
        for (int i = 0; i < 10; ++i) {
            const std::string module = loadOutput("brisvel-e2e-extra-out");
            ASSERT_TRUE(runUntil(
                [] {
                    const auto names = nodeNames();
                    return std::find(names.begin(), names.end(), "brisvel-e2e-extra-out") != names.end();
                },
                3s));
            runFor(200ms);
            unloadOutput(module);
            runFor(200ms);
        }
    });
    const Findings f = judge(outputs);
    f.print("an output added and removed ten times");
    expectHeldLevels(f);
    expectShortSilence(f, 2 * kMaxQuantum);
    EXPECT_EQ(f.where, "test-out");
    EXPECT_EQ(m_mixer->tapFor(m_mutedKey)->tapID(), mutedTap);
    EXPECT_EQ(m_mixer->tapFor(m_halfKey)->tapID(), halfTap);
    EXPECT_EQ(log.count(QStringLiteral("com.zelgrove.Brisvel.AudioMixer"),
                        QStringLiteral("Rebuilding taps: default output changed")),
              0);
}

TEST_F(OutputChanges, WhenTheDefaultOutputsNodeIsDestroyedEveryAppGoesOnAtItsLevelOnTheNewDefault)
{
    const std::string module = loadOutput("brisvel-e2e-doomed-out");
    startPlayers();
    startTapped();
    ASSERT_TRUE(setDefaultSink("brisvel-e2e-doomed-out"));
    ASSERT_TRUE(runUntil([&] { return defaultUid() == "brisvel-e2e-doomed-out"; }, 3s));
    runFor(1000ms); // the taps moved there
    const auto outputs = recordWhile({"brisvel-e2e-doomed-out", "test-out", "test-out-2"}, [&] {
        unloadOutput(module);
        ASSERT_TRUE(runUntil([&] { return defaultUid() == "test-out"; }, 3s));
    });
    const Findings f = judge(outputs);
    f.print("the default output's node destroyed");
    expectHeldLevels(f);
    // The session manager has to pick a new default before the taps can follow; no switch bound applies,
    // but the app is back well within a quarter of a second.
    expectShortSilence(f, static_cast<std::int64_t>(framesOf(0.25)));
    EXPECT_EQ(f.where, "test-out");
    EXPECT_TRUE(tapped(m_mutedKey) && tapped(m_halfKey));
}

TEST_F(OutputChanges, RenamingTheDefaultOutputChangesNothingButItsName)
{
    startPlayers();
    m_busy = machineOverloaded();
    OutputRecorder recorder(m_tmp.path() / "rec-rename", {"test-out", "test-out-2"},
                            "brisvel-e2e-renamable-out");
    ASSERT_TRUE(recorder.start());
    ASSERT_TRUE(setDefaultSink("brisvel-e2e-renamable-out"));
    ASSERT_TRUE(runUntil([&] { return defaultUid() == "brisvel-e2e-renamable-out"; }, 3s));
    LogCapture log;
    startTapped();
    ASSERT_EQ(m_mixer->outputDeviceName(), QStringLiteral("Renamable Output"));
    const hal::AudioObjectID mutedTap = m_mixer->tapFor(m_mutedKey)->tapID();
    const hal::AudioObjectID halfTap = m_mixer->tapFor(m_halfKey)->tapID();
    const std::int64_t tappedAt = monotonicNow(); // before, the players played untapped
    runFor(300ms);
    recorder.renameOwnOutput();
    EXPECT_TRUE(
        runUntil([&] { return m_mixer->outputDeviceName() == QStringLiteral("Renamed Output"); }, 3s));
    runFor(500ms);
    const Findings f = judge(recorder.stop(), tappedAt);
    f.print("the default output renamed");
    expectHeldLevels(f);
    expectShortSilence(f, 2 * kMaxQuantum);
    EXPECT_EQ(f.where, "brisvel-e2e-renamable-out");
    EXPECT_EQ(m_mixer->tapFor(m_mutedKey)->tapID(), mutedTap);
    EXPECT_EQ(m_mixer->tapFor(m_halfKey)->tapID(), halfTap);
    EXPECT_EQ(log.count(QStringLiteral("com.zelgrove.Brisvel.AudioMixer"),
                        QStringLiteral("Rebuilding taps: default output changed")),
              0);
}

// The app had been given an output of its own before Brisvel started: its tap plays there, and the app gets
// its own routing back when Brisvel quits.
void OutputChanges::expectOwnOutputKept(const std::string &halfPlayer,
                                        const std::function<void(unsigned)> &sendAway)
{
    const auto nodes = streamNodesOf(halfPlayer);
    ASSERT_EQ(nodes.size(), 1U);
    const auto targetsOf = [&] {
        std::vector<std::pair<std::string, std::string>> targets;
        for (const auto &e : defaultMetadata()) {
            if (e.subject == nodes[0] && e.key.starts_with("target.")) {
                targets.emplace_back(e.key, e.value);
            }
        }
        return targets;
    };
    sendAway(nodes[0]);
    runFor(300ms);
    const auto before = targetsOf();

    startTapped();
    const Findings tappedThere = judge(recordWhile({"test-out", "test-out-2"}, [] {}));
    tappedThere.print("tapped on its own output");
    expectHeldLevels(tappedThere);
    EXPECT_EQ(tappedThere.where, "test-out-2");
    EXPECT_GT(tappedThere.halfPeak, 0.12F); // heard at 50 %, not lost

    stopMixer();
    EXPECT_EQ(targetsOf(), before);
    runFor(300ms);
    const Findings released = judge(recordWhile({"test-out", "test-out-2"}, [] {}));
    released.print("released");
    EXPECT_EQ(released.where, "test-out-2");
    EXPECT_GT(released.halfPeak, 0.25F); // at full level again
}

// Another mixer moved it, the PulseAudio way (pavucontrol, the desktop's sound settings, pactl): the output
// is named in "target.node" (and, with newer servers, "target.object").
TEST_F(OutputChanges, AStreamAnotherMixerMovedIsTappedOnItsOutputAndGetsItsTargetBackAtQuit)
{
    ASSERT_NO_FATAL_FAILURE(startPlayers());
    expectOwnOutputKept("brisvel-e2e-out-half", [](unsigned node) {
        const auto index = objectSerialOf(node);
        ASSERT_TRUE(index.has_value());
        const auto moved = [&] {
            const auto entries = defaultMetadata();
            return std::any_of(entries.begin(), entries.end(), [&](const auto &e) {
                return e.subject == node && e.key.starts_with("target.");
            });
        };
        // pipewire-pulse may not list the stream yet the moment its node appears, and then ignores the
        // move: it is asked again until the entry shows.
        ASSERT_TRUE(waitUntil(
            [&] {
                const auto asked =
                    runCommand({"pactl", "move-sink-input", std::to_string(*index), "test-out-2"});
                return asked.has_value() && waitUntil(moved, 500ms);
            },
            5s));
    });
}

// The app asked for that output itself when it opened its stream. (A player of its own name: the session
// manager remembers the other test's move for the name it was made under.)
TEST_F(OutputChanges, AStreamThatAskedForItsOwnOutputIsTappedThereAndKeepsItAtQuit)
{
    m_halfKey = install("brisvel-e2e-out-own", "Own Output Player");
    m_mutedPlayer = play("brisvel-e2e-out-muted", m_tmp.path() / "muted.wav");
    m_halfPlayer = play("brisvel-e2e-out-own", m_tmp.path() / "half.wav", "test-out-2");
    ASSERT_TRUE(waitUntil(
        [] {
            return !streamNodesOf("brisvel-e2e-out-muted").empty() &&
                   !streamNodesOf("brisvel-e2e-out-own").empty();
        },
        3s));
    expectOwnOutputKept("brisvel-e2e-out-own", [](unsigned) {});
}
