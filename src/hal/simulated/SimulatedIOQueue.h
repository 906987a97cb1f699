// The serial IO queue of the simulated hardware. In manual mode it holds cycles that a test queued and runs
// them when it is drained (or pumped); with real-time threads it owns a thread that calls the started IO
// block once per period with synthetic tones, as a real audio server would.
#pragma once

#include "AudioHardware.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hal {

// Counters every queue of one hardware adds to; safe from any thread.
struct SimulatedIOCounters {
    std::atomic<std::uint64_t> cycles{0};
    std::atomic<float> lastOutputPeak{0.0F};
};

struct SimulatedTone {
    float frequency = 440.0F;
    float amplitude = 0.25F;
};

class SimulatedIOQueue final : public IOQueue {
public:
    struct Hooks {
        std::function<void()> drained;   // after every drain(), on the draining thread
        std::function<void()> destroyed; // from the destructor
    };

    SimulatedIOQueue(std::string label, std::uint64_t number, bool threaded, std::uint32_t sampleRate,
                     std::uint32_t framesPerCycle, std::shared_ptr<SimulatedIOCounters> counters,
                     Hooks hooks);
    ~SimulatedIOQueue() override;
    SimulatedIOQueue(const SimulatedIOQueue &) = delete;
    SimulatedIOQueue &operator=(const SimulatedIOQueue &) = delete;
    SimulatedIOQueue(SimulatedIOQueue &&) = delete;
    SimulatedIOQueue &operator=(SimulatedIOQueue &&) = delete;

    void drain() override;

    [[nodiscard]] const std::string &label() const noexcept { return m_label; }
    [[nodiscard]] std::uint64_t number() const noexcept { return m_number; }

    // Manual mode: a cycle with one stereo input buffer, run at the next drain() or runPending().
    void enqueue(std::shared_ptr<const IOBlock> block, std::vector<float> stereoInput);
    int runPending();

    // Threaded mode: the thread calls block once per period until stop(); a cycle already running finishes.
    void start(std::shared_ptr<const IOBlock> block, std::vector<SimulatedTone> tones);
    void stop();

    // Runs one cycle with stereo input on the calling thread and returns the stereo output (both
    // interleaved). The block gets one buffer per channel, as on PipeWire.
    static std::vector<float> runStereoCycle(const IOBlock &block, const std::vector<float> &stereoInput,
                                             SimulatedIOCounters &counters);

private:
    void threadMain();

    const std::string m_label;
    const std::uint64_t m_number;
    const std::uint32_t m_sampleRate;
    const std::uint32_t m_framesPerCycle;
    std::shared_ptr<SimulatedIOCounters> m_counters;
    Hooks m_hooks;

    struct Pending {
        std::shared_ptr<const IOBlock> block;
        std::vector<float> input;
    };
    std::deque<Pending> m_pending; // manual mode, main thread only

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::shared_ptr<const IOBlock> m_block; // guarded by m_mutex
    std::vector<SimulatedTone> m_tones;     // guarded by m_mutex
    std::uint64_t m_jobVersion = 0;         // guarded by m_mutex
    bool m_running = false;                 // guarded by m_mutex: a cycle is inside the block
    bool m_quit = false;                    // guarded by m_mutex
    std::thread m_thread;                   // last: starts after everything it reads
};

} // namespace hal
