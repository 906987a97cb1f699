// The mixer when things go away on real PipeWire: its own shutdown, a crash (SIGKILL), a change or loss of
// the output, and a restart of PipeWire itself. Applications must never be left silent or doubled.
#include "HardwareHarness.h"
#include "MixerHarness.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <fstream>
#include <iostream>
#include <thread>

using namespace pwtest;
using namespace std::chrono_literals;

namespace {

constexpr double kSilent = 1e-4; // -80 dBFS
// The largest quantum of the session (pw-cat asks for more and is clamped to it).
constexpr std::size_t kMaxQuantum = 2048;
constexpr float kDC = 0.5F;

// Frames between the last sample at `before` and the first later sample at `after` (a DC signal played
// at two gains); nullopt when the recording does not show that change.
std::optional<std::size_t> gapBetween(const Recording &rec, float before, float after)
{
    const auto near = [](float x, float v) { return std::fabs(x - v) < 1e-3F; };
    std::optional<std::size_t> lastBefore;
    for (std::size_t f = 0; f < rec.frames(); ++f) {
        const float x = rec.at(f, 0);
        if (near(x, before)) {
            lastBefore = f;
        }
        if (near(x, after) && lastBefore) {
            return f - *lastBefore - 1;
        }
    }
    return std::nullopt;
}

class MixerFaults : public MixerEndToEnd {
protected:
    void SetUp() override
    {
        MixerEndToEnd::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        m_key = install("brisvel-e2e-fault-dc", "Fault DC", streamPlayerTool());
    }
    void TearDown() override
    {
        MixerEndToEnd::TearDown();
        if (m_sessionManagerRestarted) {
            // WirePlumber 0.4 restarted under live streams links nothing any more, not even new streams;
            // the next test gets a whole new session.
            runCommand({BRISVEL_PW_SESSION_SCRIPT, "stop"});
            runCommand({BRISVEL_PW_SESSION_SCRIPT, "start"});
        }
        setDefaultSink("test-out"); // the session is shared with the next test
    }

    // The DC player tapped at 40 %.
    void startTappedAtForty()
    {
        m_player = playTones("brisvel-e2e-fault-dc", {"0:0.5"});
        startMixer();
        m_mixer->setVolume(0.4F, m_key);
        ASSERT_TRUE(runUntil([&] { return tapped(m_key); }, 5s)) << m_mixer->lastError().toStdString();
        runFor(300ms);
    }

    // The DC player, tapped at 40 % by a tap host: a process of its own that holds the tap.
    void startPlayerTappedByAnotherProcess()
    {
        m_player = playTones("brisvel-e2e-fault-dc", {"0:0.5"});
        ASSERT_TRUE(waitUntil([] { return !streamNodesOf("brisvel-e2e-fault-dc").empty(); }, 3s));
        const auto hostLog = m_tmp.path() / "host.log";
        m_host = std::make_unique<Child>(
            std::vector<std::string>{BRISVEL_TAP_HOST_PATH, std::to_string(m_player->pid()), "0.4"}, hostLog);
        ASSERT_TRUE(waitUntil(
            [&] {
                std::ifstream in(hostLog);
                std::string line;
                return std::getline(in, line) && line == "tapped";
            },
            5s));
    }

    QString m_key;
    std::unique_ptr<Child> m_player;
    std::unique_ptr<Child> m_host;
    bool m_sessionManagerRestarted = false;
};

} // namespace

TEST_F(MixerFaults, ShutdownGivesTheAppBackAtFullLevelWithinTwoQuantaAndLeavesNothing)
{
    startTappedAtForty();
    const auto rec = record("shutdown", 600ms, "test-out", [&] { m_mixer->shutdown(); });
    const auto gap = gapBetween(rec, 0.4F * kDC, kDC);
    ASSERT_TRUE(gap.has_value()) << "the app did not come back at full level";
    RecordProperty("gap_frames", static_cast<int>(*gap));
    std::cout << "back at full level after a gap of " << *gap << " frames\n";
    EXPECT_LE(*gap, 2 * kMaxQuantum);
    EXPECT_FALSE(anyBrisvelNode());
    EXPECT_FALSE(anyTapRouting());
}

TEST_F(MixerFaults, AKilledMixerReleasesTheAppAndTheNextStartClearsWhatItLeft)
{
    // The mixer runs in a process of its own, so that it can die like a crashed one.
    ASSERT_NO_FATAL_FAILURE(startPlayerTappedByAnotherProcess());
    runFor(300ms);
    const auto rec = record("kill", 600ms, "test-out", [&] { m_host->signal(SIGKILL); });
    const auto gap = gapBetween(rec, 0.4F * kDC, kDC);
    ASSERT_TRUE(gap.has_value()) << "the app did not come back at full level";
    RecordProperty("gap_frames", static_cast<int>(*gap));
    std::cout << "back at full level after a gap of " << *gap << " frames\n";
    EXPECT_LE(*gap, 2 * kMaxQuantum);
    EXPECT_LE(*gap, framesOf(0.2));
    EXPECT_TRUE(waitUntil([] { return !anyBrisvelNode(); }, 2s));

    // What the dead process left in the metadata goes with the next start of the backend.
    m_hardware.reset();
    hal::PipeWireHardwareOptions options;
    m_hardware = std::make_unique<hal::PipeWireHardware>(options);
    EXPECT_TRUE(waitUntil([] { return !anyTapRouting(); }, 2s));
}

// Another instance (here a process of its own, as one started without a session bus or built with another
// app id would be) plays its taps' output streams; they are never an application to this one.
TEST_F(MixerFaults, AnotherInstancesNodesAreNeverTapped)
{
    ASSERT_NO_FATAL_FAILURE(startPlayerTappedByAnotherProcess());
    const auto names = nodeNames();
    ASSERT_TRUE(
        std::any_of(names.begin(), names.end(), [](const auto &n) { return n.starts_with("brisvel.out."); }));
    startMixer();
    runFor(500ms);
    m_mixer->refresh();
    EXPECT_TRUE(processObjectsOfPid(*m_hardware, m_host->pid()).empty());
    for (const auto &entry : m_mixer->entries()) {
        EXPECT_NE(entry.name, QStringLiteral("brisvel-tap-host")) << "the other instance was listed";
    }
    EXPECT_TRUE(processObjectsOfPid(*m_hardware, m_player->pid()).size() == 1U);
}

TEST_F(MixerFaults, SwitchingTheDefaultOutputMovesEveryTapThere)
{
    startTappedAtForty();
    ASSERT_TRUE(setDefaultSink("test-out-2"));
    runFor(1000ms); // the listener's rebuild
    const auto second = record("second", 500ms, "test-out-2");
    ASSERT_GT(second.frames(), framesOf(0.3));
    EXPECT_NEAR(second.at(second.frames() - 1, 0), 0.4F * kDC, 1e-4F);
    const auto first = record("first", 500ms, "test-out");
    EXPECT_EQ(firstAbove(first, kSilent), std::nullopt) << "something still plays on the old output";
    EXPECT_EQ(m_mixer->outputDeviceName(), QStringLiteral("Test Output 2"));
}

TEST_F(MixerFaults, ARemovedOutputIsNeverReplacedByATapSink)
{
    // A temporary output through pipewire-pulse, made the default, then removed while the taps run on it.
    auto module = runCommand({"pactl", "load-module", "module-null-sink", "sink_name=brisvel-e2e-temp-out",
                              "sink_properties=session.suspend-timeout-seconds=0"});
    ASSERT_TRUE(module.has_value());
    while (!module->empty() && module->back() == '\n') {
        module->pop_back();
    }
    startTappedAtForty();
    ASSERT_TRUE(setDefaultSink("brisvel-e2e-temp-out"));
    const auto defaultUid = [&] {
        const auto device = defaultOutput(*m_hardware);
        return device ? stringProperty(*m_hardware, *device, hal::kAudioDevicePropertyDeviceUID)
                      : std::nullopt;
    };
    ASSERT_TRUE(runUntil([&] { return defaultUid() == "brisvel-e2e-temp-out"; }, 3s));
    runFor(500ms);
    ASSERT_TRUE(runCommand({"pactl", "unload-module", *module}).has_value());
    std::vector<std::string> defaults;
    runUntil(
        [&] {
            for (const auto &e : defaultMetadata()) {
                if (e.key == "default.audio.sink") {
                    defaults.push_back(e.value);
                }
            }
            return defaults.size() >= 15;
        },
        3s);
    for (const auto &value : defaults) {
        EXPECT_EQ(value.find("brisvel.tap."), std::string::npos) << value;
    }
    // The session manager fell back to test-out, and the mixer followed.
    ASSERT_TRUE(runUntil([&] { return m_mixer->outputDeviceName() == QStringLiteral("Test Output"); }, 3s));
    runFor(500ms);
    const auto rec = record("fallback", 500ms);
    ASSERT_GT(rec.frames(), 0U);
    EXPECT_NEAR(rec.at(rec.frames() - 1, 0), 0.4F * kDC, 1e-4F);
}

TEST_F(MixerFaults, AfterAPipeWireRestartTheMixerReconnectsAndTapsNewPlayers)
{
    startTappedAtForty();
    ASSERT_TRUE(runCommand({BRISVEL_PW_SESSION_SCRIPT, "stop"}).has_value());
    runUntil([&] { return !m_hardware->isConnected(); }, 2s);
    ASSERT_TRUE(runCommand({BRISVEL_PW_SESSION_SCRIPT, "start"}).has_value());
    ASSERT_TRUE(runUntil([&] { return m_hardware->isConnected(); }, 3s));
    m_player = playTones("brisvel-e2e-fault-dc", {"0:0.5"}); // the old player died with the daemon
    ASSERT_TRUE(runUntil([&] { return tapped(m_key) && m_mixer->tapEntry(m_key).has_value(); }, 5s));
    runFor(1000ms);
    const auto rec = record("restarted", 500ms);
    ASSERT_GT(rec.frames(), 0U);
    EXPECT_NEAR(rec.at(rec.frames() - 1, 0), 0.4F * kDC, 1e-4F);
}

TEST_F(MixerFaults, ARestartedSessionManagerGetsTheRoutingInItsNewMetadataAndLosesItAtShutdown)
{
    // WirePlumber owns the "default" metadata: restarting it replaces that object with a new, empty one.
    // The mixer must write its routing into the new object, naming a tap sink that exists, and take it
    // out again when it shuts down. (WirePlumber 0.4 restarted under live streams links nothing at all, so
    // what is heard afterwards is not the mixer's to decide.)
    startTappedAtForty();
    m_sessionManagerRestarted = true;
    ASSERT_TRUE(runCommand({BRISVEL_PW_SESSION_SCRIPT, "restart-wireplumber"}).has_value());
    ASSERT_TRUE(runUntil([] { return anyTapRouting(); }, 3s)) << "no routing entry in the new metadata";
    runFor(500ms);
    EXPECT_TRUE(tapped(m_key));
    const auto names = nodeNames();
    for (const auto &entry : defaultMetadata()) {
        if (entry.key == "target.object" && entry.value.find("brisvel.tap.") != std::string::npos) {
            EXPECT_NE(std::find(names.begin(), names.end(), entry.value), names.end())
                << "routed into a sink that does not exist: " << entry.value;
        }
    }
    stopMixer();
    EXPECT_TRUE(waitUntil([] { return !anyTapRouting() && !anyBrisvelNode(); }, 2s))
        << "the shutdown left routing in the new metadata";
}

TEST_F(MixerFaults, PlayersThatVanishWhileTheirTapsAreMadeLeaveNothingBehind)
{
    // Streams come from other processes and may be gone at any step of making their tap. Players that live
    // for a few milliseconds to a few cycles, started and killed one after another, meet every step; the
    // tapped app beside them keeps its level, and nothing of theirs stays in the graph or the metadata.
    install("brisvel-e2e-fault-churn", "Fault Churn", streamPlayerTool());
    startTappedAtForty();
    for (int i = 0; i < 24; ++i) {
        auto churn = playTones("brisvel-e2e-fault-churn", {"1000:0.1", "500:0.1:0.01"});
        runFor(std::chrono::milliseconds(5 * (i % 8)));
        churn->stop(i % 2 == 0 ? SIGKILL : SIGTERM);
        runFor(std::chrono::milliseconds(3 * (i % 5)));
    }
    EXPECT_TRUE(runUntil([] { return tapSinkCount() == 1; }, 5s)) << "tap sinks left: " << tapSinkCount();
    ASSERT_TRUE(tapped(m_key));
    const auto rec = record("after-churn", 500ms);
    ASSERT_GT(rec.frames(), framesOf(0.3));
    EXPECT_NEAR(rec.at(rec.frames() - 1, 0), 0.4F * kDC, 1e-4F);
    stopMixer();
    EXPECT_TRUE(waitUntil([] { return !anyTapRouting() && !anyBrisvelNode(); }, 2s));
}
