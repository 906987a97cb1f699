#include "MixerFixture.h"

#include <algorithm>
#include <functional>

namespace {

using Call = hal::SimulatedHardware::Call;
using TapSyncTest = MixerTest;

const QString kA = QStringLiteral("org.example.A");
const QString kB = QStringLiteral("org.example.B");

hal::SimulatedHardware::Failure failWith(hal::OSStatus status)
{
    hal::SimulatedHardware::Failure failure;
    failure.status = status;
    return failure;
}

TEST_F(TapSyncTest, ANewlyListedApplicationAtFullVolumeIsTappedAndItsMeterMoves)
{
    start();
    EXPECT_EQ(mixer->tapCount(), 0);
    addApp(101, kA, QStringLiteral("A"));
    pump(); // the process-list listener refreshes
    ASSERT_TRUE(mixer->hasTap(kA));
    EXPECT_EQ(targetGain(kA), 1.0F);
    const std::vector<float> tone(2 * 512, 0.5F);
    ASSERT_TRUE(hardware->runIOCycle(mixer->tapFor(kA)->tapID(), tone).has_value());
    mixer->refreshLevels();
    EXPECT_GT(shown(kA)->level, 0.001F);
    EXPECT_TRUE(shown(kA)->isAudible);
    EXPECT_EQ(mixer->audibleAppCount(), 1);
}

TEST_F(TapSyncTest, HiddenApplicationsKeepTheirTapOnlyWithACustomVolume)
{
    addApp(201, kA, QStringLiteral("A"));
    addApp(202, kB, QStringLiteral("B"));
    addApp(203, QStringLiteral("org.example.C"), QStringLiteral("C"));
    start();
    mixer->setVolume(0.5F, kB);
    mixer->toggleMute(QStringLiteral("org.example.C"));
    for (const QString &key : {kA, kB, QStringLiteral("org.example.C")}) {
        mixer->setHidden(true, key);
    }
    EXPECT_TRUE(mixer->entries().isEmpty());
    EXPECT_FALSE(mixer->hasTap(kA));
    ASSERT_TRUE(mixer->hasTap(kB));
    EXPECT_EQ(targetGain(kB), 0.5F);
    EXPECT_EQ(targetGain(QStringLiteral("org.example.C")), 0.0F);
}

TEST_F(TapSyncTest, FailedCreationsAreLoggedShownAndRetriedOnlyAfterEightSeconds)
{
    addApp(301, kA, QStringLiteral("Player A"));
    hardware->addFailure(Call::createProcessTap, failWith(-13));
    LogCapture log;
    start();
    const QString text =
        QStringLiteral("Could not hear this app (-13). Make sure PipeWire is running and Brisvel may "
                       "capture app audio, then reopen it.");
    EXPECT_EQ(mixer->lastError(), text);
    EXPECT_EQ(log.count(QLatin1String(mixerCategory), QStringLiteral("Tap failed for Player A: ") + text), 1);
    const auto attempts = [this] { return hardware->calls(Call::createProcessTap).size(); };
    const auto first = attempts();
    for (int second = 2; second <= 6; second += 2) {
        advance(std::chrono::seconds(2));
        mixer->refresh();
        mixer->setVolume(0.5F, kA); // a volume change respects the pause as well
    }
    EXPECT_EQ(attempts(), first);
    advance(std::chrono::milliseconds(1999));
    mixer->refresh();
    EXPECT_EQ(attempts(), first);
    advance(std::chrono::milliseconds(1));
    mixer->refresh();
    EXPECT_EQ(attempts(), first + 1);
    EXPECT_EQ(log.count(QLatin1String(mixerCategory), QStringLiteral("Tap failed for Player A: ") + text), 2);

    // Once creation works again, the next attempt after the pause clears the error.
    hardware->clearFailures();
    advance(std::chrono::seconds(8));
    QSignalSpy errors(mixer.get(), &AudioMixer::lastErrorChanged);
    mixer->refresh();
    EXPECT_TRUE(mixer->hasTap(kA));
    EXPECT_TRUE(mixer->lastError().isNull());
    EXPECT_EQ(errors.count(), 1);
}

TEST_F(TapSyncTest, APausedKeyThatGoesAwayAndComesBackWithinEightSecondsStaysPaused)
{
    const hal::AudioObjectID first = addApp(301, kA, QStringLiteral("Player A"));
    hardware->addFailure(Call::createProcessTap, failWith(-13));
    start();
    const auto attempts = [this] { return hardware->calls(Call::createProcessTap).size(); };
    const auto failed = attempts();
    ASSERT_GE(failed, 1U);

    // The app quits (no entry, no tap entry) and starts again three seconds later.
    hardware->removeProcess(first);
    mixer->refresh();
    EXPECT_FALSE(shown(kA).has_value());
    advance(std::chrono::seconds(3));
    addProcessOf(302, kA);
    mixer->refresh();
    ASSERT_TRUE(shown(kA).has_value());
    EXPECT_EQ(attempts(), failed) << "a return does not end the pause";
    advance(std::chrono::milliseconds(4999));
    mixer->refresh();
    EXPECT_EQ(attempts(), failed);
    advance(std::chrono::milliseconds(1));
    mixer->refresh();
    EXPECT_EQ(attempts(), failed + 1);
}

TEST_F(TapSyncTest, OneFailingKeyKeepsTheErrorWhileAnotherSucceeds)
{
    addApp(401, kA, QStringLiteral("A"));
    hardware->addFailure(Call::createProcessTap, failWith(-13));
    start();
    ASSERT_FALSE(mixer->lastError().isEmpty());
    hardware->clearFailures();
    addApp(402, kB, QStringLiteral("B"));
    pump();
    EXPECT_TRUE(mixer->hasTap(kB));
    EXPECT_FALSE(mixer->hasTap(kA));
    EXPECT_FALSE(mixer->lastError().isEmpty());
}

TEST_F(TapSyncTest, ChangedProcessObjectsRebuildTheTapOnceNewBeforeOld)
{
    addApp(501, kA, QStringLiteral("A"));
    start();
    mixer->toggleMute(kA);
    const hal::AudioObjectID oldTap = mixer->tapFor(kA)->tapID();
    hardware->clearCalls();
    const auto second = addProcessOf(502, kA);
    pump();
    ProcessTap *tap = mixer->tapFor(kA);
    ASSERT_NE(tap, nullptr);
    EXPECT_NE(tap->tapID(), oldTap);
    EXPECT_EQ(tap->processObjectIDs().size(), 2U);
    EXPECT_EQ(tap->processObjectIDs().back(), second);
    EXPECT_EQ(ZelgroveMixerAtomicFloatLoad(tap->gainState()), 0.0F); // still muted
    EXPECT_EQ(hardware->calls(Call::createProcessTap).size(), 1U);
    EXPECT_EQ(hardware->calls(Call::destroyProcessTap).size(), 1U);
    // The muted application is never left without a tap: the new one exists before the old one goes.
    const auto &calls = hardware->calls();
    const auto created = std::find_if(calls.begin(), calls.end(),
                                      [](const auto &call) { return call.call == Call::createProcessTap; });
    const auto destroyed = std::find_if(
        calls.begin(), calls.end(), [](const auto &call) { return call.call == Call::destroyProcessTap; });
    EXPECT_LT(created - calls.begin(), destroyed - calls.begin());
    EXPECT_EQ(hardware->liveTaps().size(), 1U);
}

TEST_F(TapSyncTest, EveryRefreshResendsTheVolumeToTheTap)
{
    addApp(551, kA, QStringLiteral("A"));
    start();
    mixer->setVolume(0.4F, kA);
    ZelgroveMixerAtomicFloatStore(mixer->tapFor(kA)->gainState(), 0.9F);
    mixer->refresh();
    EXPECT_EQ(targetGain(kA), 0.4F);
}

// Index of the first call of a kind that concerns object id (its first argument), or -1.
long callIndex(const std::vector<hal::SimulatedHardware::CallRecord> &calls, Call kind, hal::AudioObjectID id)
{
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].call == kind && calls[i].object == id) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

TEST_F(TapSyncTest, ADefaultOutputChangeReplacesEveryTapNewBeforeOldAndEndsEveryPause)
{
    addApp(601, kA, QStringLiteral("A"));
    start();
    mixer->toggleMute(kA);
    const hal::AudioObjectID oldA = mixer->tapFor(kA)->tapID();
    // B fails once and is paused.
    hal::SimulatedHardware::Failure once = failWith(-1);
    once.times = 1;
    hardware->addFailure(Call::createProcessTap, once);
    addApp(602, kB, QStringLiteral("B"));
    pump();
    ASSERT_FALSE(mixer->hasTap(kB));
    LogCapture log;
    hardware->clearCalls();
    const auto headphones = hardware->addOutputDevice("Headphones", "headphones-uid");
    hardware->setDefaultOutput(headphones);
    pump();
    EXPECT_EQ(
        log.count(QLatin1String(mixerCategory), QStringLiteral("Rebuilding taps: default output changed")),
        1);
    ASSERT_TRUE(mixer->hasTap(kA));
    const hal::AudioObjectID newA = mixer->tapFor(kA)->tapID();
    EXPECT_NE(newA, oldA);
    EXPECT_EQ(targetGain(kA), 0.0F); // still muted
    EXPECT_TRUE(mixer->hasTap(kB));  // the pause ended with the rebuild
    EXPECT_EQ(hardware->aggregateDescription(hardware->aggregateOfTap(newA))->master, "headphones-uid");
    EXPECT_EQ(mixer->outputDeviceName(), QStringLiteral("Headphones"));
    EXPECT_EQ(hardware->liveTaps().size(), 2U);
    // The muted app is never without a tap: its new tap is started before the old one is stopped.
    const auto &calls = hardware->calls();
    const long started = callIndex(calls, Call::deviceStart, hardware->aggregateOfTap(newA));
    const long oldDestroyed = callIndex(calls, Call::destroyProcessTap, oldA);
    ASSERT_GE(started, 0);
    ASSERT_GE(oldDestroyed, 0);
    EXPECT_LT(started, oldDestroyed);
}

// The old tap keeps the application at its volume when its replacement cannot be made, whatever asked for
// the replacement; the replacement is tried again once the pause has passed.
TEST_F(TapSyncTest, AFailedReplacementKeepsTheOldTapUntilARetrySucceeds)
{
    addApp(801, kA, QStringLiteral("A"));
    start();
    mixer->setVolume(0.5F, kA);
    struct Case {
        const char *name;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"default output changed",
         [this] { hardware->setDefaultOutput(hardware->addOutputDevice("Headphones", "headphones-uid")); }},
        {"a further process", [this] { addProcessOf(802, kA); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const hal::AudioObjectID oldTap = mixer->tapFor(kA)->tapID();
        hardware->addFailure(Call::createAggregateDevice, failWith(-2));
        c.change();
        pump();
        ASSERT_TRUE(mixer->hasTap(kA));
        EXPECT_EQ(mixer->tapFor(kA)->tapID(), oldTap);
        EXPECT_EQ(hardware->liveTaps(), std::vector<hal::AudioObjectID>{oldTap});
        EXPECT_EQ(targetGain(kA), 0.5F);
        EXPECT_FALSE(mixer->lastError().isEmpty());

        hardware->clearFailures();
        advance(std::chrono::seconds(8));
        mixer->refresh();
        ASSERT_TRUE(mixer->hasTap(kA));
        EXPECT_NE(mixer->tapFor(kA)->tapID(), oldTap);
        EXPECT_EQ(hardware->liveTaps().size(), 1U);
        EXPECT_EQ(targetGain(kA), 0.5F);
        EXPECT_TRUE(mixer->lastError().isEmpty());
    }
}

TEST_F(TapSyncTest, OnlyAnotherDefaultDeviceRebuildsTheTaps)
{
    addApp(901, kA, QStringLiteral("A"));
    LogCapture log;
    start();
    const hal::AudioObjectID tap = mixer->tapFor(kA)->tapID();
    // Outputs added and removed beside the default, and the default renamed, each announced to the
    // default-output listeners as a backend that reports every change among the outputs would.
    const auto monitor = hardware->addOutputDevice("Monitor", "monitor-uid");
    hardware->fireDefaultOutputListeners();
    pump();
    hardware->removeOutputDevice(monitor);
    hardware->fireDefaultOutputListeners();
    pump();
    hardware->setStringProperty(speakers, hal::kAudioObjectPropertyName, std::string("Desk Speakers"));
    hardware->fireDefaultOutputListeners();
    pump();
    EXPECT_EQ(
        log.count(QLatin1String(mixerCategory), QStringLiteral("Rebuilding taps: default output changed")),
        0);
    EXPECT_EQ(mixer->tapFor(kA)->tapID(), tap);
    EXPECT_EQ(hardware->calls(Call::createProcessTap).size(), 1U);
    EXPECT_EQ(mixer->outputDeviceName(), QStringLiteral("Desk Speakers"));

    // A switch away and straight back before the mixer heard of it leaves the taps on the right device.
    const auto headphones = hardware->addOutputDevice("Headphones", "headphones-uid");
    hardware->setDefaultOutput(headphones);
    hardware->setDefaultOutput(speakers);
    pump();
    EXPECT_EQ(mixer->tapFor(kA)->tapID(), tap);
    // A real switch rebuilds once.
    hardware->setDefaultOutput(headphones);
    pump();
    EXPECT_EQ(
        log.count(QLatin1String(mixerCategory), QStringLiteral("Rebuilding taps: default output changed")),
        1);
    EXPECT_NE(mixer->tapFor(kA)->tapID(), tap);
}

TEST_F(TapSyncTest, NoProcessObjectsRemovesEveryTap)
{
    const auto a = addApp(701, kA, QStringLiteral("A"));
    const auto b = addApp(702, kB, QStringLiteral("B"));
    start();
    ASSERT_EQ(mixer->tapCount(), 2);
    hardware->removeProcess(a);
    hardware->removeProcess(b);
    pump();
    EXPECT_EQ(mixer->tapCount(), 0);
    EXPECT_TRUE(hardware->liveTaps().empty());
    EXPECT_TRUE(mixer->entries().isEmpty());
}

} // namespace
