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
    EXPECT_EQ(m_mixer->tapCount(), 0);
    addApp(101, kA, QStringLiteral("A"));
    pump(); // the process-list listener refreshes
    ASSERT_TRUE(m_mixer->hasTap(kA));
    EXPECT_EQ(targetGain(kA), 1.0F);
    const std::vector<float> tone(std::size_t{2} * 512, 0.5F);
    ASSERT_TRUE(m_hardware->runIOCycle(m_mixer->tapFor(kA)->tapID(), tone).has_value());
    m_mixer->refreshLevels();
    EXPECT_GT(shown(kA)->level, 0.001F);
    EXPECT_TRUE(shown(kA)->isAudible);
    EXPECT_EQ(m_mixer->audibleAppCount(), 1);
}

TEST_F(TapSyncTest, HiddenApplicationsKeepTheirTapOnlyWithACustomVolume)
{
    addApp(201, kA, QStringLiteral("A"));
    addApp(202, kB, QStringLiteral("B"));
    addApp(203, QStringLiteral("org.example.C"), QStringLiteral("C"));
    start();
    m_mixer->setVolume(0.5F, kB);
    m_mixer->toggleMute(QStringLiteral("org.example.C"));
    for (const QString &key : {kA, kB, QStringLiteral("org.example.C")}) {
        m_mixer->setHidden(true, key);
    }
    EXPECT_TRUE(m_mixer->entries().isEmpty());
    EXPECT_FALSE(m_mixer->hasTap(kA));
    ASSERT_TRUE(m_mixer->hasTap(kB));
    EXPECT_EQ(targetGain(kB), 0.5F);
    EXPECT_EQ(targetGain(QStringLiteral("org.example.C")), 0.0F);
}

TEST_F(TapSyncTest, FailedCreationsAreLoggedShownAndRetriedOnlyAfterEightSeconds)
{
    addApp(301, kA, QStringLiteral("Player A"));
    m_hardware->addFailure(Call::createProcessTap, failWith(-13));
    LogCapture log;
    start();
    const QString text =
        QStringLiteral("Could not hear this app (-13). Make sure PipeWire is running and Brisvel may "
                       "capture app audio, then reopen it.");
    EXPECT_EQ(m_mixer->lastError(), text);
    EXPECT_EQ(log.count(QLatin1String(mixerCategory), QStringLiteral("Tap failed for Player A: ") + text), 1);
    const auto attempts = [this] { return m_hardware->calls(Call::createProcessTap).size(); };
    const auto first = attempts();
    for (int second = 2; second <= 6; second += 2) {
        advance(std::chrono::seconds(2));
        m_mixer->refresh();
        m_mixer->setVolume(0.5F, kA); // a volume change respects the pause as well
    }
    EXPECT_EQ(attempts(), first);
    advance(std::chrono::milliseconds(1999));
    m_mixer->refresh();
    EXPECT_EQ(attempts(), first);
    advance(std::chrono::milliseconds(1));
    m_mixer->refresh();
    EXPECT_EQ(attempts(), first + 1);
    EXPECT_EQ(log.count(QLatin1String(mixerCategory), QStringLiteral("Tap failed for Player A: ") + text), 2);

    // Once creation works again, the next attempt after the pause clears the error.
    m_hardware->clearFailures();
    advance(std::chrono::seconds(8));
    QSignalSpy errors(m_mixer.get(), &AudioMixer::lastErrorChanged);
    m_mixer->refresh();
    EXPECT_TRUE(m_mixer->hasTap(kA));
    EXPECT_TRUE(m_mixer->lastError().isNull());
    EXPECT_EQ(errors.count(), 1);
}

TEST_F(TapSyncTest, APausedKeyThatGoesAwayAndComesBackWithinEightSecondsStaysPaused)
{
    const hal::AudioObjectID first = addApp(301, kA, QStringLiteral("Player A"));
    m_hardware->addFailure(Call::createProcessTap, failWith(-13));
    start();
    const auto attempts = [this] { return m_hardware->calls(Call::createProcessTap).size(); };
    const auto failed = attempts();
    ASSERT_GE(failed, 1U);

    // The app quits (no entry, no tap entry) and starts again three seconds later.
    m_hardware->removeProcess(first);
    m_mixer->refresh();
    EXPECT_FALSE(shown(kA).has_value());
    advance(std::chrono::seconds(3));
    addProcessOf(302, kA);
    m_mixer->refresh();
    ASSERT_TRUE(shown(kA).has_value());
    EXPECT_EQ(attempts(), failed) << "a return does not end the pause";
    advance(std::chrono::milliseconds(4999));
    m_mixer->refresh();
    EXPECT_EQ(attempts(), failed);
    advance(std::chrono::milliseconds(1));
    m_mixer->refresh();
    EXPECT_EQ(attempts(), failed + 1);
}

TEST_F(TapSyncTest, OneFailingKeyKeepsTheErrorWhileAnotherSucceeds)
{
    addApp(401, kA, QStringLiteral("A"));
    m_hardware->addFailure(Call::createProcessTap, failWith(-13));
    start();
    ASSERT_FALSE(m_mixer->lastError().isEmpty());
    m_hardware->clearFailures();
    addApp(402, kB, QStringLiteral("B"));
    pump();
    EXPECT_TRUE(m_mixer->hasTap(kB));
    EXPECT_FALSE(m_mixer->hasTap(kA));
    EXPECT_FALSE(m_mixer->lastError().isEmpty());
}

TEST_F(TapSyncTest, ChangedProcessObjectsJoinTheTapOrRebuildItOnceNewBeforeOld)
{
    // The tap takes a new process of its application in place, so the streams it has are never moved (a
    // stream moved while it drains may never end). Where the hardware cannot, the tap is rebuilt, the new
    // one made before the old one goes.
    struct Case {
        const char *name;
        bool hardwareRefuses;
    };
    const Case cases[] = {{"in place", false}, {"rebuilt", true}};
    hal::AudioObjectID pid = 501;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString key = QStringLiteral("com.example.") + QString::fromLatin1(c.name).remove(' ');
        addApp(pid++, key, QStringLiteral("A"));
        if (m_mixer == nullptr) {
            start();
        } else {
            pump();
        }
        m_mixer->toggleMute(key);
        const hal::AudioObjectID oldTap = m_mixer->tapFor(key)->tapID();
        m_hardware->clearCalls();
        if (c.hardwareRefuses) {
            m_hardware->addFailure(Call::setTapProcesses, failWith(-38));
        }
        const auto second = addProcessOf(pid++, key);
        pump();
        m_hardware->clearFailures();
        ProcessTap *tap = m_mixer->tapFor(key);
        ASSERT_NE(tap, nullptr);
        EXPECT_EQ(tap->tapID() != oldTap, c.hardwareRefuses);
        EXPECT_EQ(tap->processObjectIDs().size(), 2U);
        EXPECT_EQ(tap->processObjectIDs().back(), second);
        EXPECT_EQ(ZelgroveMixerAtomicFloatLoad(tap->gainState()), 0.0F); // still muted
        EXPECT_EQ(m_hardware->calls(Call::setTapProcesses).size(), 1U);
        EXPECT_EQ(m_hardware->calls(Call::createProcessTap).size(), c.hardwareRefuses ? 1U : 0U);
        EXPECT_EQ(m_hardware->calls(Call::destroyProcessTap).size(), c.hardwareRefuses ? 1U : 0U);
        // The muted application is never left without a tap: the new one exists before the old one goes.
        const auto &calls = m_hardware->calls();
        const auto created = std::find_if(
            calls.begin(), calls.end(), [](const auto &call) { return call.call == Call::createProcessTap; });
        const auto destroyed = std::find_if(calls.begin(), calls.end(), [](const auto &call) {
            return call.call == Call::destroyProcessTap;
        });
        EXPECT_LE(created - calls.begin(), destroyed - calls.begin());
        const auto live = m_hardware->liveTaps();
        EXPECT_EQ(std::count(live.begin(), live.end(), oldTap), c.hardwareRefuses ? 0 : 1);
        EXPECT_EQ(std::count(live.begin(), live.end(), tap->tapID()), 1);
    }
}

TEST_F(TapSyncTest, EveryRefreshResendsTheVolumeToTheTap)
{
    addApp(551, kA, QStringLiteral("A"));
    start();
    m_mixer->setVolume(0.4F, kA);
    ZelgroveMixerAtomicFloatStore(m_mixer->tapFor(kA)->gainState(), 0.9F);
    m_mixer->refresh();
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
    m_mixer->toggleMute(kA);
    const hal::AudioObjectID oldA = m_mixer->tapFor(kA)->tapID();
    // B fails once and is paused.
    hal::SimulatedHardware::Failure once = failWith(-1);
    once.times = 1;
    m_hardware->addFailure(Call::createProcessTap, once);
    addApp(602, kB, QStringLiteral("B"));
    pump();
    ASSERT_FALSE(m_mixer->hasTap(kB));
    LogCapture log;
    m_hardware->clearCalls();
    const auto headphones = m_hardware->addOutputDevice("Headphones", "headphones-uid");
    m_hardware->setDefaultOutput(headphones);
    pump();
    EXPECT_EQ(
        log.count(QLatin1String(mixerCategory), QStringLiteral("Rebuilding taps: default output changed")),
        1);
    ASSERT_TRUE(m_mixer->hasTap(kA));
    const hal::AudioObjectID newA = m_mixer->tapFor(kA)->tapID();
    EXPECT_NE(newA, oldA);
    EXPECT_EQ(targetGain(kA), 0.0F);  // still muted
    EXPECT_TRUE(m_mixer->hasTap(kB)); // the pause ended with the rebuild
    EXPECT_EQ(m_hardware->aggregateDescription(m_hardware->aggregateOfTap(newA))->master, "headphones-uid");
    EXPECT_EQ(m_mixer->outputDeviceName(), QStringLiteral("Headphones"));
    EXPECT_EQ(m_hardware->liveTaps().size(), 2U);
    // The muted app is never without a tap: its new tap is started before the old one is stopped.
    const auto &calls = m_hardware->calls();
    const long started = callIndex(calls, Call::deviceStart, m_hardware->aggregateOfTap(newA));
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
    m_mixer->setVolume(0.5F, kA);
    struct Case {
        const char *name;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"default output changed",
         [this] {
             m_hardware->setDefaultOutput(m_hardware->addOutputDevice("Headphones", "headphones-uid"));
         }},
        {"a further process, which the tap cannot take in place",
         [this] {
             m_hardware->addFailure(Call::setTapProcesses, failWith(-38));
             addProcessOf(802, kA);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const hal::AudioObjectID oldTap = m_mixer->tapFor(kA)->tapID();
        m_hardware->addFailure(Call::createAggregateDevice, failWith(-2));
        c.change();
        pump();
        ASSERT_TRUE(m_mixer->hasTap(kA));
        EXPECT_EQ(m_mixer->tapFor(kA)->tapID(), oldTap);
        EXPECT_EQ(m_hardware->liveTaps(), std::vector<hal::AudioObjectID>{oldTap});
        EXPECT_EQ(targetGain(kA), 0.5F);
        EXPECT_FALSE(m_mixer->lastError().isEmpty());

        m_hardware->clearFailures();
        m_hardware->addFailure(Call::setTapProcesses, failWith(-38));
        advance(std::chrono::seconds(8));
        m_mixer->refresh();
        m_hardware->clearFailures();
        ASSERT_TRUE(m_mixer->hasTap(kA));
        EXPECT_NE(m_mixer->tapFor(kA)->tapID(), oldTap);
        EXPECT_EQ(m_hardware->liveTaps().size(), 1U);
        EXPECT_EQ(targetGain(kA), 0.5F);
        EXPECT_TRUE(m_mixer->lastError().isEmpty());
    }
}

TEST_F(TapSyncTest, OnlyAnotherDefaultDeviceRebuildsTheTaps)
{
    addApp(901, kA, QStringLiteral("A"));
    LogCapture log;
    start();
    const hal::AudioObjectID tap = m_mixer->tapFor(kA)->tapID();
    // Outputs added and removed beside the default, and the default renamed, each announced to the
    // default-output listeners as a backend that reports every change among the outputs would.
    const auto monitor = m_hardware->addOutputDevice("Monitor", "monitor-uid");
    m_hardware->fireDefaultOutputListeners();
    pump();
    m_hardware->removeOutputDevice(monitor);
    m_hardware->fireDefaultOutputListeners();
    pump();
    m_hardware->setStringProperty(m_speakers, hal::kAudioObjectPropertyName, std::string("Desk Speakers"));
    m_hardware->fireDefaultOutputListeners();
    pump();
    EXPECT_EQ(
        log.count(QLatin1String(mixerCategory), QStringLiteral("Rebuilding taps: default output changed")),
        0);
    EXPECT_EQ(m_mixer->tapFor(kA)->tapID(), tap);
    EXPECT_EQ(m_hardware->calls(Call::createProcessTap).size(), 1U);
    EXPECT_EQ(m_mixer->outputDeviceName(), QStringLiteral("Desk Speakers"));

    // A switch away and straight back before the mixer heard of it leaves the taps on the right device.
    const auto headphones = m_hardware->addOutputDevice("Headphones", "headphones-uid");
    m_hardware->setDefaultOutput(headphones);
    m_hardware->setDefaultOutput(m_speakers);
    pump();
    EXPECT_EQ(m_mixer->tapFor(kA)->tapID(), tap);
    // A real switch rebuilds once.
    m_hardware->setDefaultOutput(headphones);
    pump();
    EXPECT_EQ(
        log.count(QLatin1String(mixerCategory), QStringLiteral("Rebuilding taps: default output changed")),
        1);
    EXPECT_NE(m_mixer->tapFor(kA)->tapID(), tap);
}

TEST_F(TapSyncTest, NoProcessObjectsRemovesEveryTap)
{
    const auto a = addApp(701, kA, QStringLiteral("A"));
    const auto b = addApp(702, kB, QStringLiteral("B"));
    start();
    ASSERT_EQ(m_mixer->tapCount(), 2);
    m_hardware->removeProcess(a);
    m_hardware->removeProcess(b);
    pump();
    EXPECT_EQ(m_mixer->tapCount(), 0);
    EXPECT_TRUE(m_hardware->liveTaps().empty());
    EXPECT_TRUE(m_mixer->entries().isEmpty());
}

TEST_F(TapSyncTest, EveryProcessARefreshReadsIsLetGoOnlyAfterItsTapStartedOrFailed)
{
    // The backend holds new streams back until a tap takes them. What a refresh does not tap (a tap that
    // failed, an application left alone) must be let go at once; a tapped process only after its tap runs,
    // since a stream let go earlier plays at full volume until the tap takes it.
    const hal::AudioObjectID failing = addApp(501, kA, QStringLiteral("A"));
    const hal::AudioObjectID tapped = addApp(502, kB, QStringLiteral("B"));
    const hal::AudioObjectID leftAlone = addApp(503, QStringLiteral("org.example.Tool"),
                                                QStringLiteral("Tool"), QStringLiteral("icon-name"), false);
    auto failure = failWith(-13);
    failure.times = 1; // the first tap made, A's (entries go in key order)
    m_hardware->addFailure(Call::createProcessTap, failure);
    start();
    ASSERT_FALSE(m_mixer->hasTap(kA));
    ASSERT_TRUE(m_mixer->hasTap(kB));
    const auto &calls = m_hardware->calls();
    const auto indexOf = [&](Call call, std::uint64_t object) {
        const auto it = std::find_if(calls.begin(), calls.end(), [&](const auto &record) {
            return record.call == call && (object == 0 || record.object == object);
        });
        return static_cast<std::size_t>(it - calls.begin());
    };
    for (const hal::AudioObjectID process : {failing, tapped, leftAlone}) {
        EXPECT_LT(indexOf(Call::releaseUntappedStreams, process), calls.size()) << "process " << process;
    }
    EXPECT_LT(indexOf(Call::deviceStart, 0), indexOf(Call::releaseUntappedStreams, tapped));
}

} // namespace
