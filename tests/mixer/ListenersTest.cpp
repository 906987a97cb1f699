/*
 * Checks the mixer's property listeners over its whole life: registration in start(), renewal
 * after a service restart, and what is left after shutdown() or destruction. The simulated
 * hardware queues an event when something changes, and nothing reacts until pump() runs the queue.
 * The tests then read the hardware's call log, its listener counts and its live objects. Shutdown
 * and destruction differ: the first removes the listeners, the second releases the taps but leaves
 * the listeners registered.
 */
#include "MixerFixture.h"

namespace {

using Call = hal::SimulatedHardware::Call;
using ListenersTest = MixerTest;

const QString kA = QStringLiteral("org.example.A");

// Adds up registrations over the four selectors the mixer listens to, so one registered twice
// would raise the expected 4 to 5.
std::size_t listenerTotal(const hal::SimulatedHardware &hardware)
{
    return hardware.listenerCount(hal::kAudioHardwarePropertyProcessObjectList) +
           hardware.listenerCount(hal::kAudioHardwarePropertyDefaultOutputDevice) +
           hardware.listenerCount(hal::kAudioHardwarePropertyOutputDevices) +
           hardware.listenerCount(hal::kAudioHardwarePropertyServiceRestarted);
}

TEST_F(ListenersTest, StartRegistersFourListenersAfterTheFirstRefresh)
{
    // The application has to exist before start(). Without it the first refresh would create no
    // tap, and there would be nothing to compare the listener calls with.
    addApp(101, kA, QStringLiteral("A"));
    start();
    EXPECT_EQ(m_hardware->listenerCount(hal::kAudioHardwarePropertyProcessObjectList), 1U);
    EXPECT_EQ(m_hardware->listenerCount(hal::kAudioHardwarePropertyDefaultOutputDevice), 1U);
    EXPECT_EQ(m_hardware->listenerCount(hal::kAudioHardwarePropertyOutputDevices), 1U);
    EXPECT_EQ(m_hardware->listenerCount(hal::kAudioHardwarePropertyServiceRestarted), 1U);
    // The log is in call order, so a smaller offset means an earlier call. The taps of the first
    // refresh must come before any listener is added.
    const auto &calls = m_hardware->calls();
    const auto firstTap = std::find_if(calls.begin(), calls.end(),
                                       [](const auto &call) { return call.call == Call::createProcessTap; });
    const auto firstListener = std::find_if(
        calls.begin(), calls.end(), [](const auto &call) { return call.call == Call::addPropertyListener; });
    EXPECT_LT(firstTap - calls.begin(), firstListener - calls.begin());
}

TEST_F(ListenersTest, AFailedRegistrationIsLoggedOnceAndTheOthersStillRegister)
{
    struct Case {
        hal::PropertySelector selector;
        const char *name;
    };
    const Case cases[] = {
        {hal::kAudioHardwarePropertyProcessObjectList, "process list"},
        {hal::kAudioHardwarePropertyDefaultOutputDevice, "default output"},
        {hal::kAudioHardwarePropertyOutputDevices, "output devices"},
        {hal::kAudioHardwarePropertyServiceRestarted, "service restart"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a mixer of its own, because registration happens while one is being
        // built. In the first case there is none yet and this does nothing.
        m_mixer.reset();
        m_hardware->clearFailures();
        hal::SimulatedHardware::Failure failure;
        failure.status = -22;
        failure.selector = c.selector;
        m_hardware->addFailure(Call::addPropertyListener, failure);
        // Must be in place before start(), which is where the failure is logged.
        LogCapture log;
        start();
        EXPECT_EQ(log.messages(QLatin1String(mixerCategory)),
                  std::vector<QString>{
                      QStringLiteral("Listener registration failed for %1: -22").arg(QLatin1String(c.name))});
        EXPECT_EQ(m_hardware->listenerCount(c.selector), 0U);
        // Destroying the mixer alone would leave its listeners registered. The next case expects 0
        // for its own selector, which this case has registered successfully.
        m_mixer->shutdown(); // removes the others before the next case
    }
}

TEST_F(ListenersTest, AServiceRestartReregistersTheListenersAndRebuildsEveryTap)
{
    addApp(201, kA, QStringLiteral("A"));
    start();
    // Kept to tell a rebuilt tap from a surviving one: after the restart the application must have
    // a tap with another ID.
    const hal::AudioObjectID oldTap = m_mixer->tapFor(kA)->tapID();
    LogCapture log;
    m_hardware->fireServiceRestart();
    pump();
    EXPECT_EQ(log.count(QLatin1String(mixerCategory),
                        QStringLiteral("Rebuilding taps: PipeWire service restarted")),
              1);
    // Still four: the restart replaces the registrations and does not add a second set.
    EXPECT_EQ(listenerTotal(*m_hardware), 4U);
    ASSERT_TRUE(m_mixer->hasTap(kA));
    EXPECT_NE(m_mixer->tapFor(kA)->tapID(), oldTap);
    // Every later event runs its action once.
    m_hardware->clearCalls();
    addApp(202, QStringLiteral("org.example.B"), QStringLiteral("B"));
    pump();
    EXPECT_EQ(m_hardware->calls(Call::createProcessTap).size(), 1U);
    EXPECT_EQ(m_hardware->liveTaps().size(), 2U);
}

TEST_F(ListenersTest, AListenerWhoseRegistrationFailedIsRegisteredAgainAtTheNextServiceRestart)
{
    // The restart listener itself must have registered for a restart to be heard.
    for (const hal::PropertySelector selector :
         {hal::kAudioHardwarePropertyProcessObjectList, hal::kAudioHardwarePropertyDefaultOutputDevice}) {
        SCOPED_TRACE(selector);
        m_mixer.reset();
        m_hardware->clearFailures();
        hal::SimulatedHardware::Failure failure;
        failure.status = -22;
        failure.selector = selector;
        m_hardware->addFailure(Call::addPropertyListener, failure);
        start();
        ASSERT_EQ(m_hardware->listenerCount(selector), 0U);
        // Cleared before the restart, so that the second attempt can succeed where the one in
        // start() failed.
        m_hardware->clearFailures();
        m_hardware->fireServiceRestart();
        pump();
        EXPECT_EQ(m_hardware->listenerCount(selector), 1U);
        // The total shows that the listeners which had registered at first were not doubled while
        // the failed one was made good.
        EXPECT_EQ(listenerTotal(*m_hardware), 4U);
        m_mixer->shutdown();
    }
}

TEST_F(ListenersTest, EventsAreNotCoalesced)
{
    start();
    // Drops the reads made by start(), so the count below holds just those caused by the two
    // events.
    m_hardware->clearCalls();
    addApp(301, kA, QStringLiteral("A"));
    // Added before any pump, so two events wait in the queue together. If they were merged, one
    // refresh would cover both processes and the count would be 1.
    m_hardware->addProcess(302, std::string("org.example.Unlisted"), std::string("u"));
    pump();
    // Each process-list event refreshed once: two reads of the process list.
    const auto sizes = m_hardware->calls(Call::getPropertyDataSize);
    EXPECT_EQ(std::count_if(sizes.begin(), sizes.end(),
                            [](const auto &call) {
                                return call.selector == hal::kAudioHardwarePropertyProcessObjectList;
                            }),
              2);
}

TEST_F(ListenersTest, AnEventAfterTheMixerWasReleasedDoesNothing)
{
    start();
    // The listeners stay registered after this, so the events below still reach callbacks whose
    // mixer is gone. They must not create a tap for the new application.
    m_mixer.reset();
    addApp(401, kA, QStringLiteral("A"));
    m_hardware->fireServiceRestart();
    pump();
    EXPECT_TRUE(m_hardware->liveTaps().empty());
}

TEST_F(ListenersTest, ShutdownReleasesEverythingAndLogsTwoLinesEachTime)
{
    addApp(501, kA, QStringLiteral("A"));
    addApp(502, QStringLiteral("org.example.B"), QStringLiteral("B"));
    start();
    // Shutdown releases the taps but leaves the published list as it was, so this copy must still
    // match afterwards.
    const QList<AppVolumeEntry> entries = m_mixer->entries();
    // Writes out what startup changed, so that anything pending after the shutdown could only come
    // from the shutdown itself.
    m_defaults->flush();
    LogCapture log;
    m_mixer->shutdown();
    const std::vector<QString> lines{QStringLiteral("Graceful shutdown started"),
                                     QStringLiteral("Graceful shutdown complete")};
    EXPECT_EQ(log.messages(QLatin1String(mixerCategory)), lines);
    EXPECT_TRUE(m_hardware->liveObjects().empty());
    EXPECT_FALSE(m_mixer->tapEntry(kA).has_value());
    EXPECT_EQ(m_mixer->entries(), entries);
    const int writes = m_defaults->writeCount();
    EXPECT_FALSE(m_defaults->hasPendingChanges());

    log.clear();
    m_hardware->clearCalls();
    // A second shutdown logs the same two lines but has nothing left to release, so it makes no
    // hardware call at all.
    m_mixer->shutdown();
    EXPECT_EQ(log.messages(QLatin1String(mixerCategory)), lines);
    EXPECT_TRUE(m_hardware->calls().empty());

    // Nothing starts again: no listener, no timer, no tap.
    addApp(503, QStringLiteral("org.example.C"), QStringLiteral("C"));
    pump();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 300);
    EXPECT_TRUE(m_hardware->liveObjects().empty());
    EXPECT_EQ(m_defaults->writeCount(), writes);
}

TEST_F(ListenersTest, ApplicationQuitShutsTheMixerDown)
{
    addApp(601, kA, QStringLiteral("A"));
    start();
    LogCapture log;
    // Raises the signal without ending the application, which later tests still need. The log is
    // read right after, with no event processing, so the shutdown has to finish inside the
    // signal's handler.
    QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection);
    EXPECT_EQ(log.count(QLatin1String(mixerCategory), QStringLiteral("Graceful shutdown complete")), 1);
    EXPECT_TRUE(m_hardware->liveObjects().empty());
}

TEST_F(ListenersTest, TeardownReleasesTapsButLeavesListenersHarmless)
{
    addApp(701, kA, QStringLiteral("A"));
    start();
    m_mixer.reset();
    EXPECT_TRUE(m_hardware->liveTaps().empty());
    EXPECT_EQ(listenerTotal(*m_hardware), 4U);
    // Sets off a listener that outlived the mixer, here with no default output at all. The test
    // passes if the callback runs without touching the destroyed mixer.
    m_hardware->setDefaultOutput(0);
    pump();
    SUCCEED();
}

} // namespace
