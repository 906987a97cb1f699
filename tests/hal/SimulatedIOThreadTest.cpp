// The simulated hardware's real-time threads: the started IO block is called on its queue's own thread with
// the tones of the tapped processes, stops being called after deviceStop(), and drain() waits for a cycle
// that is still running.
#include "ManualMainQueue.h"
#include "SimulatedHardware.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace {

using namespace std::chrono_literals;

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

struct Observed {
    std::atomic<float> inputPeak{0.0F};
    std::atomic<int> cycles{0};
    std::atomic<bool> inside{false};
    std::atomic<bool> slow{false};
};

class SimulatedIOThreadTest : public testing::Test {
protected:
    hal::ManualMainQueue mainQueue;
    hal::SimulatedHardware hardware{mainQueue.queue(), [] {
                                        hal::SimulatedHardwareOptions options;
                                        options.ioMode = hal::IOMode::realtimeThreads;
                                        options.framesPerCycle = 128;
                                        return options;
                                    }()};
    hal::AudioObjectID speakers = hardware.addOutputDevice("Speakers", "speakers-uid");
    Observed observed;
    std::unique_ptr<hal::IOQueue> queue = hardware.makeIOQueue("test.tap-io");
    hal::AudioObjectID tap = 0;
    hal::AudioObjectID device = 0;
    hal::IOProcID proc = 0;

    void start(std::vector<hal::AudioObjectID> processes)
    {
        ASSERT_EQ(hardware.createProcessTap({processes, "UUID-1", "Brisvel \u2014 T", true, 2}, tap),
                  hal::noErr);
        hal::AggregateDeviceDescription aggregate;
        aggregate.uid = "UUID-2";
        aggregate.master = "speakers-uid";
        aggregate.subdevices = {{"speakers-uid"}};
        aggregate.taps = {{"UUID-1", true}};
        ASSERT_EQ(hardware.createAggregateDevice(aggregate, device), hal::noErr);
        Observed *seen = &observed;
        ASSERT_EQ(hardware.createIOProcIDWithBlock(
                      device, *queue,
                      [seen](const hal::AudioBufferList &in, hal::AudioBufferList &out) {
                          seen->inside.store(true);
                          const auto *x = static_cast<const float *>(in.buffers[0].data);
                          auto *y = static_cast<float *>(out.buffers[0].data);
                          float peak = seen->inputPeak.load();
                          for (std::uint32_t i = 0; i < in.buffers[0].byteSize / sizeof(float); ++i) {
                              peak = std::max(peak, std::fabs(x[i]));
                              y[i] = x[i];
                          }
                          seen->inputPeak.store(peak);
                          if (seen->slow.load()) {
                              std::this_thread::sleep_for(30ms);
                          }
                          seen->cycles.fetch_add(1);
                          seen->inside.store(false);
                      },
                      proc),
                  hal::noErr);
        ASSERT_EQ(hardware.deviceStart(device, proc), hal::noErr);
    }

    void stop()
    {
        hardware.deviceStop(device, proc);
        hardware.destroyIOProcID(device, proc);
        hardware.destroyAggregateDevice(device);
        hardware.destroyProcessTap(tap);
    }
};

TEST_F(SimulatedIOThreadTest, PlaysTheTonesOfTheTappedProcesses)
{
    const hal::AudioObjectID a = hardware.addProcess(1);
    const hal::AudioObjectID b = hardware.addProcess(2);
    hardware.addProcess(3); // not tapped: not heard
    hardware.setProcessTone(a, 440.0F, 0.25F);
    hardware.setProcessTone(b, 660.0F, 0.5F);
    start({a, b});
    ASSERT_TRUE(eventually([&] { return observed.cycles.load() >= 40; }));
    EXPECT_GT(observed.inputPeak.load(), 0.6F);
    EXPECT_LE(observed.inputPeak.load(), 0.75F);
    EXPECT_GT(hardware.lastOutputPeak(), 0.0F);
    stop();
}

TEST_F(SimulatedIOThreadTest, DrainWaitsForTheRunningCycleAndNoneFollowsAStop)
{
    start({hardware.addProcess(1)});
    ASSERT_TRUE(eventually([&] { return observed.cycles.load() >= 2; }));
    observed.slow.store(true);
    ASSERT_TRUE(eventually([&] { return observed.inside.load(); }));
    hardware.deviceStop(device, proc);
    queue->drain();
    EXPECT_FALSE(observed.inside.load()) << "drain() returned while a cycle was running";
    const int cycles = observed.cycles.load();
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(observed.cycles.load(), cycles);
    stop();
    queue.reset();
    EXPECT_TRUE(hardware.liveObjects().empty());
}

} // namespace
