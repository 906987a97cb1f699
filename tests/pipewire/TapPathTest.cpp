// A tap whose path to its output is cut by someone else while its app plays: a link removed once is made
// again, and a path that can never be made is shown as an error until it can again.
#include "IndexedPlayers.h"
#include "LogCapture.h"
#include "MixerHarness.h"
#include "OutputTimeline.h"
#include "ProcessTap.h"

#include <iostream>

using namespace pwtest;
using namespace std::chrono_literals;

namespace {

// An app that Brisvel believes audible but that reaches no output: its tap's path is cut by someone else.
class TapPath : public MixerEndToEnd {
protected:
    void SetUp() override
    {
        MixerEndToEnd::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        m_halfKey = install(kHalf.binary, kHalf.display);
        writeStereo(
            m_tmp.path() / "half.wav", framesOf(40), [](std::size_t) { return 0.0F; }, indexedSample);
    }
    void TearDown() override
    {
        m_breaker.reset();
        MixerEndToEnd::TearDown();
        m_half.reset();
        if (!m_module.empty()) {
            runCommand({"pactl", "unload-module", m_module});
        }
        setDefaultSink("test-out");
    }

    void startTapped(const std::string &output = {})
    {
        m_half = play(kHalf.binary, m_tmp.path() / "half.wav");
        ASSERT_TRUE(waitUntil([] { return !streamNodesOf(kHalf.binary).empty(); }, 3s));
        startMixer();
        m_mixer->setVolume(kHalf.volume, m_halfKey);
        if (!output.empty()) {
            ASSERT_TRUE(m_mixer->setOutput(QString::fromStdString(output), m_halfKey));
        }
        ASSERT_TRUE(runUntil(
            [&] {
                const ProcessTap *tap = m_mixer->tapFor(m_halfKey);
                return tap != nullptr && tap->reachesOutput() && levelOf(m_halfKey) > 0.01F;
            },
            5s))
            << m_mixer->lastError().toStdString();
        runFor(700ms);
    }
    [[nodiscard]] int logged(const LogCapture &log, const std::string &message) const
    {
        return log.count(QStringLiteral("com.zelgrove.Brisvel.AudioMixer"), QString::fromStdString(message));
    }
    // The node name of the one tap's filter.
    static std::string filterName()
    {
        for (const auto &name : nodeNames()) {
            if (name.starts_with("brisvel.out.")) {
                return name;
            }
        }
        return {};
    }

    QString m_halfKey;
    std::unique_ptr<Child> m_half;
    std::unique_ptr<Child> m_breaker;
    std::string m_module;
};

} // namespace

TEST_F(TapPath, ALinkOfAPlayingAppThatSomeoneRemovesIsMadeAgain)
{
    ASSERT_NO_FATAL_FAILURE(startTapped());
    LogCapture log;
    const hal::AudioObjectID tap = m_mixer->tapFor(m_halfKey)->tapID();
    const std::string filter = filterName();
    ASSERT_FALSE(filter.empty());
    OutputRecorder recorder(m_tmp.path() / "rec", {"test-out"});
    ASSERT_TRUE(recorder.start());
    runFor(300ms);
    for (const char *channel : {"FL", "FR"}) {
        ASSERT_TRUE(runCommand({"pw-link", "-d", filter + ":output_" + channel,
                                std::string("test-out:playback_") + channel})
                        .has_value());
    }
    EXPECT_TRUE(runUntil([&] { return m_mixer->tapFor(m_halfKey)->reachesOutput(); }, 4s));
    runFor(1000ms);
    const Heard h = judge(recorder.stop(), kHalf, 0, 0);
    std::cout << "a link of the tap removed:\n";
    h.print(kHalf.display);
    EXPECT_EQ(h.loudWindows, 0U);
    EXPECT_EQ(h.heardTwice, 0U);
    EXPECT_EQ(h.where, "test-out");
    EXPECT_GT(h.frames, 0U);
    // Heard again at the next refresh (every 2 s) at the latest.
    EXPECT_LE(h.longestSilence, 2'300'000'000);
    EXPECT_EQ(m_mixer->tapFor(m_halfKey)->tapID(), tap); // linked again, not rebuilt
    EXPECT_EQ(logged(log, "Half Player plays but its tap reaches no output; linking it again"), 1);
    EXPECT_EQ(logged(log, "The tap of Half Player reaches its output again"), 1);
    EXPECT_TRUE(m_mixer->lastError().isNull()) << m_mixer->lastError().toStdString();
}

TEST_F(TapPath, AnAppWhoseTapCanNeverReachItsOutputIsShownAsAnErrorUntilItCanAgain)
{
    const std::string sink = "brisvel-e2e-unreachable";
    const auto module = runCommand({"pactl", "load-module", "module-null-sink", "sink_name=" + sink,
                                    "sink_properties=session.suspend-timeout-seconds=0"});
    ASSERT_TRUE(module.has_value());
    m_module = module->substr(0, module->find('\n'));
    ASSERT_TRUE(waitUntil([&] { return hasNode(sink); }, 3s));
    ASSERT_NO_FATAL_FAILURE(startTapped(sink));
    LogCapture log;

    // From now on every link from a tap into that output is destroyed as soon as it appears.
    const auto breakerLog = m_tmp.path() / "breaker.log";
    m_breaker =
        std::make_unique<Child>(std::vector<std::string>{BRISVEL_LINK_BREAKER_PATH, sink}, breakerLog);
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto text = runCommand({"cat", breakerLog.string()});
            return text && text->find("breaking") != std::string::npos;
        },
        3s));
    OutputRecorder recorder(m_tmp.path() / "rec", {"test-out"});
    ASSERT_TRUE(recorder.start());
    const QString text = QStringLiteral("Half Player plays but reaches no output.");
    EXPECT_TRUE(runUntil([&] { return m_mixer->lastError() == text; }, 15s))
        << m_mixer->lastError().toStdString();
    EXPECT_TRUE(tapped(m_halfKey)); // still held on its tap: never heard anywhere at full level
    runFor(2500ms);
    EXPECT_EQ(m_mixer->lastError(), text);
    EXPECT_EQ(logged(log, "Half Player plays but its tap reaches no output; linking it again"), 1);
    EXPECT_EQ(logged(log, "Half Player plays but reaches no output; tried again in 8 s"), 1);
    const Heard elsewhere = judge(recorder.stop(), kHalf, 0, 0);
    std::cout << "while its output cannot be reached:\n";
    elsewhere.print(kHalf.display);
    EXPECT_EQ(elsewhere.frames, 0U) << "heard on the default output instead";

    // The links can be made again: after the pause the app reaches its output, and the error goes.
    m_breaker.reset();
    EXPECT_TRUE(runUntil([&] { return m_mixer->lastError().isNull(); }, 15s))
        << m_mixer->lastError().toStdString();
    EXPECT_TRUE(m_mixer->tapFor(m_halfKey) != nullptr && m_mixer->tapFor(m_halfKey)->reachesOutput());
    if (HasFailure()) {
        for (const LogLine &line : log.lines()) {
            std::cout << "  log: " << line.category.toStdString() << ": " << line.message.toStdString()
                      << "\n";
        }
    }
}
