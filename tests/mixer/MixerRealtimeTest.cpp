// The mixer with IO procs running on their own real-time threads, as on a live server: the meter reads the
// level cells while the IO threads write them, volume changes reach the running callbacks, and shutdown
// stops every thread before the cells go. Runs under the thread sanitizer.
#include "AudioMixer.h"
#include "ManualMainQueue.h"
#include "RegistryFixture.h"
#include "SimulatedHardware.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>

namespace {

void runEventLoopFor(std::chrono::milliseconds duration)
{
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

TEST(MixerRealtimeTest, MetersFollowLiveTapsAndShutdownStopsThem)
{
    ensureCoreApplication();
    RegistryFixture world;
    hal::ManualMainQueue mainQueue;
    hal::SimulatedHardwareOptions options;
    options.ioMode = hal::IOMode::realtimeThreads;
    options.procRoot = world.procRoot().toStdString();
    hal::SimulatedHardware hardware(mainQueue.queue(), options);
    hardware.addOutputDevice("Speakers", "speakers-uid");
    for (int i = 0; i < 3; ++i) {
        const QString appId = QStringLiteral("org.example.Live%1").arg(i);
        world.addApplication(appId, QStringLiteral("Live %1").arg(i));
        world.addProcess(900 + i, QStringLiteral("live"), {}, QStringLiteral("app-%1-1.scope").arg(appId));
        hardware.addProcess(900 + i, appId.toStdString(), "live");
    }
    QTemporaryDir configDir;
    UserDefaults defaults(configDir.path() + QLatin1String("/defaults.json"));
    AudioMixerOptions mixerOptions;
    mixerOptions.procRoot = world.procRoot();
    AudioMixer mixer(hardware, defaults, world.registry(), AudioMixer::steadyClock(), mixerOptions);
    ASSERT_EQ(mixer.tapCount(), 3);

    runEventLoopFor(std::chrono::milliseconds(400)); // the 0.1 s meter timer publishes the live levels
    EXPECT_EQ(mixer.audibleAppCount(), 3);
    EXPECT_TRUE(mixer.hasAudibleApps());

    mixer.toggleMute(QStringLiteral("org.example.Live0"));
    mixer.setVolume(0.5F, QStringLiteral("org.example.Live1"));
    runEventLoopFor(std::chrono::milliseconds(200));
    // A muted application still shows its own level: the peak is measured before the gain.
    EXPECT_EQ(mixer.audibleAppCount(), 3);

    mixer.shutdown();
    EXPECT_TRUE(hardware.liveObjects().empty());
    const auto cycles = hardware.ioCyclesRun(); // no cycle runs once shutdown has returned
    QThread::msleep(100);
    EXPECT_EQ(hardware.ioCyclesRun(), cycles);
}

} // namespace
