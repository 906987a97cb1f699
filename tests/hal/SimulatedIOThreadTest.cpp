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

// Polls every millisecond for at most about 10 seconds and tests the condition before the
// deadline, so a condition that already holds returns true without sleeping.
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

// Shared between the test thread and the queue's thread, hence the atomics. The IO block writes
// the first three fields and reads slow, which the test sets.
struct Observed {
    std::atomic<float> inputPeak{0.0F};
    std::atomic<int> cycles{0};
    std::atomic<bool> inside{false};
    std::atomic<bool> slow{false};
};

class SimulatedIOThreadTest : public testing::Test {
protected:
    hal::ManualMainQueue m_mainQueue;
    hal::SimulatedHardware m_hardware{m_mainQueue.queue(), [] {
                                          hal::SimulatedHardwareOptions options;
                                          options.ioMode = hal::IOMode::realtimeThreads;
                                          options.framesPerCycle = 128;
                                          return options;
                                      }()};
    hal::AudioObjectID m_speakers = m_hardware.addOutputDevice("Speakers", "speakers-uid");
    Observed m_observed;
    // Declared after m_hardware and m_observed, so the queue is destroyed before the hardware that
    // made it and the fields its block writes to.
    std::unique_ptr<hal::IOQueue> m_queue = m_hardware.makeIOQueue("test.tap-io");
    hal::AudioObjectID m_tap = 0;
    hal::AudioObjectID m_device = 0;
    hal::IOProcID m_proc = 0;

    // Builds the chain from tap to running IO block. The order matters: the aggregate names the
    // tap by its uid, and the IO block needs the device id filled in just before.
    void start(const std::vector<hal::AudioObjectID> &processes)
    {
        ASSERT_EQ(m_hardware.createProcessTap({processes, "UUID-1", "Brisvel \u2014 T", true, 2}, m_tap),
                  hal::noErr);
        hal::AggregateDeviceDescription aggregate;
        // The parts are joined by uid: "speakers-uid" is the device added by the fixture and
        // "UUID-1" the tap created above.
        aggregate.uid = "UUID-2";
        aggregate.master = "speakers-uid";
        aggregate.subdevices = {{"speakers-uid"}};
        aggregate.taps = {{"UUID-1", true}};
        ASSERT_EQ(m_hardware.createAggregateDevice(aggregate, m_device), hal::noErr);
        Observed *seen = &m_observed;
        ASSERT_EQ(m_hardware.createIOProcIDWithBlock(
                      m_device, *m_queue,
                      [seen](const hal::AudioBufferList &in, hal::AudioBufferList &out) {
                          // Set first and cleared last, after the cycle is counted, so inside
                          // being false means that no cycle is half done.
                          seen->inside.store(true);
                          const auto *x = static_cast<const float *>(in.buffers[0].data);
                          auto *y = static_cast<float *>(out.buffers[0].data);
                          // Starts from the stored peak, so the value covers all cycles so far and
                          // never falls.
                          float peak = seen->inputPeak.load();
                          for (std::uint32_t i = 0; i < in.buffers[0].byteSize / sizeof(float); ++i) {
                              peak = std::max(peak, std::fabs(x[i]));
                              y[i] = x[i];
                          }
                          seen->inputPeak.store(peak);
                          // Stretches the cycle to at least 30 ms, so that a test can catch it
                          // while it runs.
                          if (seen->slow.load()) {
                              std::this_thread::sleep_for(30ms);
                          }
                          seen->cycles.fetch_add(1);
                          seen->inside.store(false);
                      },
                      m_proc),
                  hal::noErr);
        ASSERT_EQ(m_hardware.deviceStart(m_device, m_proc), hal::noErr);
    }

    // Takes down what start() built, in reverse order. No result is checked here, and one test has
    // already called deviceStop() when it gets here.
    void stop()
    {
        m_hardware.deviceStop(m_device, m_proc);
        m_hardware.destroyIOProcID(m_device, m_proc);
        m_hardware.destroyAggregateDevice(m_device);
        m_hardware.destroyProcessTap(m_tap);
    }
};

TEST_F(SimulatedIOThreadTest, PlaysTheTonesOfTheTappedProcesses)
{
    const hal::AudioObjectID a = m_hardware.addProcess(1);
    const hal::AudioObjectID b = m_hardware.addProcess(2);
    m_hardware.addProcess(3); // not tapped: not heard
    m_hardware.setProcessTone(a, 440.0F, 0.25F);
    m_hardware.setProcessTone(b, 660.0F, 0.5F);
    start({a, b});
    ASSERT_TRUE(eventually([&] { return m_observed.cycles.load() >= 40; }));
    // The louder tone alone reaches only 0.5, so a peak above 0.6 needs both. Their sum cannot
    // pass 0.25 + 0.5 = 0.75, the upper bound below.
    EXPECT_GT(m_observed.inputPeak.load(), 0.6F);
    EXPECT_LE(m_observed.inputPeak.load(), 0.75F);
    // The block copies its input to its output, so the tones must show up at the device too.
    EXPECT_GT(m_hardware.lastOutputPeak(), 0.0F);
    stop();
}

TEST_F(SimulatedIOThreadTest, DrainWaitsForTheRunningCycleAndNoneFollowsAStop)
{
    start({m_hardware.addProcess(1)});
    ASSERT_TRUE(eventually([&] { return m_observed.cycles.load() >= 2; }));
    m_observed.slow.store(true);
    // Waits until a cycle is under way, so that the stop below falls into its sleep.
    ASSERT_TRUE(eventually([&] { return m_observed.inside.load(); }));
    m_hardware.deviceStop(m_device, m_proc);
    // Comes after deviceStop(): draining a device that still runs would leave room for another
    // cycle to begin.
    m_queue->drain();
    EXPECT_FALSE(m_observed.inside.load()) << "drain() returned while a cycle was running";
    const int cycles = m_observed.cycles.load();
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(m_observed.cycles.load(), cycles);
    stop();
    // The queue goes before the last check, which expects that stop() has left no object behind.
    m_queue.reset();
    EXPECT_TRUE(m_hardware.liveObjects().empty());
}

} // namespace
