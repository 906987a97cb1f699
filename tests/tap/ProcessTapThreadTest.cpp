// Taps whose IO procs run on real threads (the simulated server's), while the main thread stores gains,
// reads levels, invalidates and frees the cells. Run under ThreadSanitizer and AddressSanitizer: a callback
// that touched a cell after teardown, or a plain shared value, would be reported.
#include "ManualMainQueue.h"
#include "ProcessTap.h"
#include "SimulatedHardware.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

hal::SimulatedHardwareOptions threaded()
{
    hal::SimulatedHardwareOptions options;
    options.ioMode = hal::IOMode::realtimeThreads;
    options.framesPerCycle = 64; // a cycle every 1.3 ms
    return options;
}

// Waits (bounded) until the condition holds; the bound only keeps a broken build from hanging.
template <typename Condition> bool eventually(Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(ProcessTapThreads, GainsAndLevelsCrossWhileTheIOThreadRuns)
{
    hal::ManualMainQueue mainQueue;
    hal::SimulatedHardware hardware(mainQueue.queue(), threaded());
    hardware.addOutputDevice("Speakers", "speakers-uid");
    const hal::AudioObjectID process = hardware.addProcess(100, "org.example.Tone");
    hardware.setProcessTone(process, 440.0F, 0.5F);

    auto tap = std::make_unique<ProcessTap>(hardware, std::vector<hal::AudioObjectID>{process},
                                            QStringLiteral("Tone"), 1.0F);
    ASSERT_TRUE(eventually([&] { return tap->level() > 0.1F && hardware.lastOutputPeak() > 0.1F; }));

    // Muted: the output falls silent within the ramp while the meter still shows the application.
    tap->setTargetGain(0.0F);
    ASSERT_TRUE(eventually([&] { return hardware.lastOutputPeak() == 0.0F; }));
    EXPECT_GT(tap->level(), 0.1F);

    for (int i = 0; i < 200; ++i) {
        tap->setTargetGain(i % 2 == 0 ? 0.25F : 0.75F);
        EXPECT_LE(tap->level(), 1.0F);
        std::this_thread::sleep_for(100us);
    }

    tap->invalidate();
    EXPECT_EQ(tap->level(), 0.0F);
    const auto cycles = hardware.ioCyclesRun();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(hardware.ioCyclesRun(), cycles) << "no IO cycle after invalidate()";
    EXPECT_EQ(tap->level(), 0.0F);
    tap.reset();
    EXPECT_TRUE(hardware.liveObjects().empty());
}

// Boosted: the IO thread writes the limiter's cells while the main thread reads the limiter's state and moves
// the gain into and out of the boost; the output never goes above the ceiling.
TEST(ProcessTapThreads, TheLimitersStateCrossesWhileABoostedTapPlays)
{
    hal::ManualMainQueue mainQueue;
    hal::SimulatedHardware hardware(mainQueue.queue(), threaded());
    hardware.addOutputDevice("Speakers", "speakers-uid");
    const hal::AudioObjectID process = hardware.addProcess(100, "org.example.Tone");
    hardware.setProcessTone(process, 440.0F, 0.5F);

    auto tap = std::make_unique<ProcessTap>(hardware, std::vector<hal::AudioObjectID>{process},
                                            QStringLiteral("Tone"), 4.0F, std::nullopt, 4.0F);
    ASSERT_TRUE(eventually([&] { return tap->isLimiting(); }));
    for (int i = 0; i < 200; ++i) {
        tap->setTargetGain(i % 2 == 0 ? 4.0F : 1.5F);
        EXPECT_LE(hardware.lastOutputPeak(), 0.891F);
        (void)tap->isLimiting();
        std::this_thread::sleep_for(100us);
    }
    tap->invalidate();
    EXPECT_FALSE(tap->isLimiting()) << "at rest after invalidate()";
    tap.reset();
    EXPECT_TRUE(hardware.liveObjects().empty());
}

TEST(ProcessTapThreads, TapsComeAndGoWhileOthersPlay)
{
    hal::ManualMainQueue mainQueue;
    hal::SimulatedHardware hardware(mainQueue.queue(), threaded());
    hardware.addOutputDevice("Speakers", "speakers-uid");
    const hal::AudioObjectID steady = hardware.addProcess(200, "org.example.Steady");
    const hal::AudioObjectID churn = hardware.addProcess(201, "org.example.Churn");

    ProcessTap steadyTap(hardware, {steady}, QStringLiteral("Steady"), 0.5F);
    for (int round = 0; round < 20; ++round) {
        // Destroyed right after creation, often while its first cycle is running.
        auto tap = std::make_unique<ProcessTap>(hardware, std::vector<hal::AudioObjectID>{churn},
                                                QStringLiteral("Churn"), 1.0F);
        std::this_thread::sleep_for(std::chrono::microseconds(round * 150));
        tap->setTargetGain(0.3F);
        tap.reset();
    }
    EXPECT_TRUE(eventually([&] { return steadyTap.level() > 0.0F; }));
    steadyTap.invalidate();
    EXPECT_EQ(hardware.liveObjects().size(), 1U); // the steady tap's queue, until it goes
}

} // namespace
