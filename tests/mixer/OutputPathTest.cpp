// Where the taps play while outputs go and come back, and a tap whose path to its output is broken while its
// app plays: waiting taps follow the first output, a broken path is linked again (else the tap is rebuilt),
// and one that cannot be repaired is reported rather than shown as healthy.
#include "MixerFixture.h"

namespace {

using Call = hal::SimulatedHardware::Call;

const QString kA = QStringLiteral("org.example.A");
const QString kB = QStringLiteral("org.example.B");
const QString kC = QStringLiteral("org.example.C");

class OutputPath : public MixerTest {
protected:
    [[nodiscard]] std::string masterOf(const QString &key) const
    {
        const ProcessTap *tap = m_mixer->tapFor(key);
        if (tap == nullptr) {
            return "(no tap)";
        }
        const auto description = m_hardware->aggregateDescription(tap->aggregateID());
        return description ? description->master : "(no aggregate)";
    }
    [[nodiscard]] int logged(const char *message) const
    {
        return m_log.count(QLatin1String(mixerCategory), QString::fromUtf8(message));
    }
    LogCapture m_log;
};

} // namespace

TEST_F(OutputPath, WithoutAnyOutputTapsWaitAndFollowTheFirstOutputThatAppears)
{
    writeDefaults(R"({"perAppVolumes": {"org.example.A": 0.4, "org.example.B": 0.7}})");
    addApp(101, kA, QStringLiteral("A"));
    start();
    const hal::AudioObjectID tapA = m_mixer->tapFor(kA)->tapID();

    // Every output goes: A's tap stays (its app stays on it, heard nowhere), and an app that starts now is
    // tapped as well, playing nowhere, instead of failing.
    m_hardware->removeOutputDevice(m_speakers);
    pump();
    addApp(102, kB, QStringLiteral("B"));
    pump();
    EXPECT_EQ(m_mixer->tapFor(kA)->tapID(), tapA);
    ASSERT_TRUE(m_mixer->hasTap(kB));
    EXPECT_EQ(masterOf(kB), "");
    EXPECT_EQ(m_mixer->tapFor(kB)->outputDevice(), hal::kAudioObjectUnknown);
    setLevel(kA, 0.5F);
    setLevel(kB, 0.5F);
    advance(std::chrono::seconds(2));
    m_mixer->refresh();
    EXPECT_TRUE(m_mixer->lastError().isNull()) << m_mixer->lastError().toStdString(); // nothing to reach

    // The first output that appears takes both taps, moved, at their volumes.
    const hal::AudioObjectID usb = m_hardware->addOutputDevice("USB", "usb-uid");
    m_hardware->setDefaultOutput(usb);
    pump();
    for (const auto &[key, volume] : {std::pair{kA, 0.4F}, std::pair{kB, 0.7F}}) {
        SCOPED_TRACE(key.toStdString());
        EXPECT_EQ(masterOf(key), "usb-uid");
        EXPECT_EQ(m_mixer->tapFor(key)->outputDevice(), usb);
        EXPECT_TRUE(m_mixer->tapFor(key)->reachesOutput());
        EXPECT_EQ(targetGain(key), volume);
    }
    EXPECT_EQ(m_mixer->tapFor(kA)->tapID(), tapA);
    EXPECT_EQ(m_hardware->calls(Call::destroyProcessTap).size(), 0U);
    EXPECT_TRUE(m_mixer->lastError().isNull());
}

TEST_F(OutputPath, ABrokenPathOfAPlayingAppIsLinkedAgainOnceAndLoggedOnce)
{
    addApp(101, kA, QStringLiteral("A"));
    addApp(102, kB, QStringLiteral("B"));
    start();
    ProcessTap *a = m_mixer->tapFor(kA);
    const hal::AudioObjectID tapA = a->tapID();
    const hal::AudioObjectID tapB = m_mixer->tapFor(kB)->tapID();
    m_hardware->breakAggregatePath(a->aggregateID());
    m_hardware->breakAggregatePath(m_mixer->tapFor(kB)->aggregateID());
    setLevel(kA, 0.5F); // B is silent: its path is not heard missing, and left alone
    m_hardware->clearCalls();
    m_mixer->refresh();
    EXPECT_EQ(m_mixer->tapFor(kA)->tapID(), tapA); // relinked, not rebuilt
    EXPECT_TRUE(m_mixer->tapFor(kA)->reachesOutput());
    EXPECT_EQ(m_hardware->calls(Call::moveAggregateDevice).size(), 1U);
    EXPECT_EQ(m_hardware->calls(Call::createProcessTap).size(), 0U);
    EXPECT_FALSE(m_mixer->tapFor(kB)->reachesOutput());
    EXPECT_EQ(m_mixer->tapFor(kB)->tapID(), tapB);
    EXPECT_EQ(logged("A plays but its tap reaches no output; linking it again"), 1);
    EXPECT_EQ(logged("The tap of A reaches its output again"), 1);
    EXPECT_TRUE(m_mixer->lastError().isNull());

    // B starts to play: its path is repaired at the next refresh.
    setLevel(kB, 0.5F);
    m_mixer->refresh();
    EXPECT_TRUE(m_mixer->tapFor(kB)->reachesOutput());
    EXPECT_EQ(logged("B plays but its tap reaches no output; linking it again"), 1);
    m_mixer->refresh();
    EXPECT_EQ(logged("A plays but its tap reaches no output; linking it again"), 1);
    EXPECT_EQ(m_hardware->calls(Call::moveAggregateDevice).size(), 2U);
}

TEST_F(OutputPath, APathThatCannotBeLinkedAgainIsRebuiltMakeBeforeBreak)
{
    writeDefaults(R"({"perAppVolumes": {"org.example.A": 0.4}})");
    addApp(101, kA, QStringLiteral("A"));
    start();
    const hal::AudioObjectID tapA = m_mixer->tapFor(kA)->tapID();
    m_hardware->breakAggregatePath(m_mixer->tapFor(kA)->aggregateID(), true);
    setLevel(kA, 0.5F);
    m_hardware->clearCalls();
    m_mixer->refresh();
    ASSERT_TRUE(m_mixer->hasTap(kA));
    EXPECT_NE(m_mixer->tapFor(kA)->tapID(), tapA);
    EXPECT_TRUE(m_mixer->tapFor(kA)->reachesOutput());
    EXPECT_EQ(targetGain(kA), 0.4F);
    // The new tap was started before the old one went.
    std::vector<Call> order;
    for (const auto &call : m_hardware->calls()) {
        if (call.call == Call::deviceStart || call.call == Call::destroyProcessTap) {
            order.push_back(call.call);
        }
    }
    EXPECT_EQ(order, (std::vector<Call>{Call::deviceStart, Call::destroyProcessTap}));
    EXPECT_EQ(logged("The new tap of A reaches its output"), 1);
    EXPECT_TRUE(m_mixer->lastError().isNull());
}

TEST_F(OutputPath, AnAppThatReachesNoOutputIsShownInTheErrorAndTriedAgainAfterThePause)
{
    addApp(101, kA, QStringLiteral("Player A"));
    addApp(102, kC, QStringLiteral("C"));
    start();
    m_hardware->setNewAggregatePathsBroken(true);
    m_hardware->breakAggregatePath(m_mixer->tapFor(kA)->aggregateID(), true);
    setLevel(kA, 0.5F);
    QSignalSpy errors(m_mixer.get(), &AudioMixer::lastErrorChanged);
    m_mixer->refresh();
    const QString text = QStringLiteral("Player A plays but reaches no output.");
    EXPECT_EQ(m_mixer->lastError(), text);
    EXPECT_TRUE(m_mixer->hasTap(kA)); // the app stays tapped, at its volume
    EXPECT_EQ(logged("Player A plays but reaches no output; tried again in 8 s"), 1);

    // Within the pause nothing is tried again; the error stays, also while other taps come and go.
    const auto attempts = [this] { return m_hardware->calls(Call::moveAggregateDevice).size(); };
    const auto first = attempts();
    m_hardware->setNewAggregatePathsBroken(false);
    addApp(103, kB, QStringLiteral("B"));
    pump();
    for (int i = 0; i < 3; ++i) {
        advance(std::chrono::seconds(2));
        setLevel(kA, 0.5F);
        m_mixer->refresh();
    }
    EXPECT_EQ(attempts(), first);
    EXPECT_TRUE(m_mixer->hasTap(kB));
    EXPECT_EQ(m_mixer->lastError(), text);
    EXPECT_EQ(logged("Player A plays but reaches no output; tried again in 8 s"), 1);

    // After the pause a new tap reaches the output: the error goes.
    advance(std::chrono::seconds(2));
    setLevel(kA, 0.5F);
    m_mixer->refresh();
    EXPECT_TRUE(m_mixer->tapFor(kA)->reachesOutput());
    EXPECT_TRUE(m_mixer->lastError().isNull());
    EXPECT_GE(errors.count(), 2);

    // Once the path has held for the pause, a new fault is a new episode: logged again.
    advance(std::chrono::seconds(8));
    m_mixer->refresh();
    m_hardware->breakAggregatePath(m_mixer->tapFor(kA)->aggregateID());
    setLevel(kA, 0.5F);
    m_mixer->refresh();
    EXPECT_EQ(logged("Player A plays but its tap reaches no output; linking it again"), 2);
    EXPECT_TRUE(m_mixer->lastError().isNull());
}

// A path that someone breaks again each time it was linked anew: linked again, then the tap rebuilt, then
// reported, one remedy per refresh, logged once.
TEST_F(OutputPath, APathThatBreaksAgainAfterEachRemedyIsReportedOnTheThirdTime)
{
    addApp(101, kA, QStringLiteral("A"));
    start();
    const auto breakAndRefresh = [this] {
        m_hardware->breakAggregatePath(m_mixer->tapFor(kA)->aggregateID());
        setLevel(kA, 0.5F);
        advance(std::chrono::seconds(2));
        m_mixer->refresh();
    };
    const hal::AudioObjectID first = m_mixer->tapFor(kA)->tapID();
    breakAndRefresh();
    EXPECT_EQ(m_mixer->tapFor(kA)->tapID(), first); // linked again
    EXPECT_TRUE(m_mixer->lastError().isNull());
    breakAndRefresh();
    EXPECT_NE(m_mixer->tapFor(kA)->tapID(), first); // made anew
    EXPECT_TRUE(m_mixer->lastError().isNull());
    breakAndRefresh();
    EXPECT_EQ(m_mixer->lastError(), QStringLiteral("A plays but reaches no output."));
    EXPECT_EQ(logged("A plays but its tap reaches no output; linking it again"), 1);
    EXPECT_EQ(logged("A plays but reaches no output; tried again in 8 s"), 1);
    // It reaches its output by itself again (the one who broke it stopped): the error goes.
    m_hardware->clearCalls();
    ASSERT_TRUE(m_mixer->tapFor(kA)->relinkOutput());
    m_mixer->refresh();
    EXPECT_TRUE(m_mixer->lastError().isNull());
}

TEST_F(OutputPath, AnAppThatGoesWhileItReachesNoOutputTakesTheErrorAlong)
{
    const hal::AudioObjectID process = addApp(101, kA, QStringLiteral("A"));
    start();
    m_hardware->setNewAggregatePathsBroken(true);
    m_hardware->breakAggregatePath(m_mixer->tapFor(kA)->aggregateID(), true);
    setLevel(kA, 0.5F);
    m_mixer->refresh();
    ASSERT_FALSE(m_mixer->lastError().isNull());
    m_hardware->removeProcess(process);
    pump();
    EXPECT_FALSE(m_mixer->hasTap(kA));
    EXPECT_TRUE(m_mixer->lastError().isNull());
}

// A tap whose output went moves to the output that replaces it, and on to the next when that one goes too,
// without being made anew.
TEST_F(OutputPath, ATapWhoseOutputWentMovesOnAsOutputsGoAndCome)
{
    const hal::AudioObjectID headphones = m_hardware->addOutputDevice("Headphones", "headphones-uid");
    addApp(101, kA, QStringLiteral("A"));
    start();
    ASSERT_EQ(masterOf(kA), "speakers-uid");
    m_hardware->clearCalls();
    m_hardware->removeOutputDevice(m_speakers);
    m_hardware->setDefaultOutput(headphones);
    pump();
    EXPECT_EQ(masterOf(kA), "headphones-uid");
    m_hardware->removeOutputDevice(headphones);
    pump();
    const hal::AudioObjectID dock = m_hardware->addOutputDevice("Dock", "dock-uid");
    m_hardware->setDefaultOutput(dock);
    pump();
    EXPECT_EQ(masterOf(kA), "dock-uid");
    EXPECT_EQ(m_hardware->calls(Call::moveAggregateDevice).size(), 2U);
    EXPECT_EQ(m_hardware->calls(Call::createProcessTap).size(), 0U);
}
