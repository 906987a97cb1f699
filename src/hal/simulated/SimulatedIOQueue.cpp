/*
 * Runs IO blocks on stereo samples in two ways: cycles queued with enqueue() run on the thread
 * that calls runPending() or drain(), while a block given to start() runs on the queue's own
 * thread once per period, fed with sine tones. Either way the block gets one buffer per channel,
 * and its output is joined into interleaved stereo whose peak goes into the shared counters along
 * with the cycle count. The job, its version and the running and quit flags pass between threads
 * under m_mutex, and m_changed announces changes. The pending cycles have no lock, so queueing and
 * draining belong on one thread.
 */
#include "SimulatedIOQueue.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <utility>

namespace hal {

namespace {

float peakOf(const std::vector<float> &samples)
{
    float peak = 0.0F;
    for (const float x : samples) {
        // A NaN sample leaves the peak as it is, because std::max keeps its first argument when
        // the comparison is false.
        peak = std::max(peak, std::fabs(x));
    }
    return peak;
}

// One cycle as PipeWire's DSP ports give it: one buffer per channel, left then right, each of one channel.
// The stereo frames are split into them before the block runs and the output is interleaved again after.
struct ChannelBuffers {
    std::vector<float> left;
    std::vector<float> right;

    explicit ChannelBuffers(std::size_t frames) : left(frames, 0.0F), right(frames, 0.0F) {}

    void split(const std::vector<float> &stereo)
    {
        for (std::size_t k = 0; k < left.size(); ++k) {
            left[k] = stereo[2 * k];
            right[k] = stereo[2 * k + 1];
        }
    }
    void join(std::vector<float> &stereo) const
    {
        for (std::size_t k = 0; k < left.size(); ++k) {
            stereo[2 * k] = left[k];
            stereo[2 * k + 1] = right[k];
        }
    }
    [[nodiscard]] std::array<AudioBuffer, 2> buffers()
    {
        const auto bytes = static_cast<std::uint32_t>(left.size() * sizeof(float));
        // The buffers point into the two vectors, so they are valid only while this object lives
        // and neither vector is resized.
        return {AudioBuffer{1, bytes, left.data()}, AudioBuffer{1, bytes, right.data()}};
    }
};

void runChannelCycle(const IOBlock &block, ChannelBuffers &in, ChannelBuffers &out)
{
    std::array<AudioBuffer, 2> inBuffers = in.buffers();
    std::array<AudioBuffer, 2> outBuffers = out.buffers();
    const AudioBufferList inList{2, inBuffers.data()};
    AudioBufferList outList{2, outBuffers.data()};
    block(inList, outList);
}

} // namespace

// Rate and cycle length are raised to at least 1, so threadMain() divides by a nonzero rate and
// waits for a nonzero number of frames.
SimulatedIOQueue::SimulatedIOQueue(std::string label, std::uint64_t number, bool threaded,
                                   std::uint32_t sampleRate, std::uint32_t framesPerCycle,
                                   std::shared_ptr<SimulatedIOCounters> counters, Hooks hooks)
    : m_label(std::move(label)), m_number(number), m_sampleRate(std::max<std::uint32_t>(sampleRate, 1)),
      m_framesPerCycle(std::max<std::uint32_t>(framesPerCycle, 1)), m_counters(std::move(counters)),
      m_hooks(std::move(hooks))
{
    if (threaded) {
        m_thread = std::thread([this] { threadMain(); });
    }
}

SimulatedIOQueue::~SimulatedIOQueue()
{
    {
        const std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
    }
    // Called after the join, so no cycle of the thread can still be inside a block.
    if (m_hooks.destroyed) {
        m_hooks.destroyed();
    }
}

void SimulatedIOQueue::drain()
{
    runPending();
    {
        std::unique_lock lock(m_mutex);
        // Waits for the cycle under way. Call stop() first if none may follow, and do not drain
        // from inside a block on the IO thread: m_running stays set until that block returns.
        m_changed.wait(lock, [this] { return !m_running; });
    }
    if (m_hooks.drained) {
        m_hooks.drained();
    }
}

void SimulatedIOQueue::enqueue(std::shared_ptr<const IOBlock> block, std::vector<float> stereoInput)
{
    m_pending.push_back({std::move(block), std::move(stereoInput)});
}

int SimulatedIOQueue::runPending()
{
    int ran = 0;
    while (!m_pending.empty()) {
        // Taken off the queue before it runs, so a block that enqueues another cycle does not
        // disturb this one; the new cycle runs in the same loop.
        Pending cycle = std::move(m_pending.front());
        m_pending.pop_front();
        runStereoCycle(*cycle.block, cycle.input, *m_counters);
        ++ran;
    }
    return ran;
}

void SimulatedIOQueue::start(std::shared_ptr<const IOBlock> block, std::vector<SimulatedTone> tones)
{
    {
        const std::lock_guard lock(m_mutex);
        m_block = std::move(block);
        m_tones = std::move(tones);
        // A new version makes the thread reload the tones and restart their phases, even when the
        // same block is started again.
        ++m_jobVersion;
    }
    m_changed.notify_all();
}

void SimulatedIOQueue::stop()
{
    {
        const std::lock_guard lock(m_mutex);
        m_block.reset();
        ++m_jobVersion;
    }
    m_changed.notify_all();
}

std::vector<float> SimulatedIOQueue::runStereoCycle(const IOBlock &block,
                                                    const std::vector<float> &stereoInput,
                                                    SimulatedIOCounters &counters)
{
    // An odd last sample is dropped: 5 samples make 2 frames and 4 output samples.
    const std::size_t frames = stereoInput.size() / 2;
    std::vector<float> output(2 * frames, 0.0F);
    ChannelBuffers in(frames);
    ChannelBuffers out(frames);
    in.split(stereoInput);
    runChannelCycle(block, in, out);
    out.join(output);
    counters.lastOutputPeak.store(peakOf(output), std::memory_order_relaxed);
    counters.cycles.fetch_add(1, std::memory_order_relaxed);
    return output;
}

void SimulatedIOQueue::threadMain()
{
    using Clock = std::chrono::steady_clock;
    // For example, 480 frames at 48000 Hz give a period of 10 ms.
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
        static_cast<double>(m_framesPerCycle) / static_cast<double>(m_sampleRate)));
    ChannelBuffers input(m_framesPerCycle);
    ChannelBuffers output(m_framesPerCycle);
    std::vector<float> stereoOutput(static_cast<std::size_t>(m_framesPerCycle) * 2);
    std::vector<SimulatedTone> tones;
    std::vector<double> phases;
    std::uint64_t seenVersion = 0;
    auto next = Clock::now();

    std::unique_lock lock(m_mutex);
    while (!m_quit) {
        if (!m_block) {
            m_changed.wait(lock, [this] { return m_quit || m_block != nullptr; });
            // Time spent idle is not made up for: the first cycle after a start is due at once,
            // and the period counts from there.
            next = Clock::now();
            continue;
        }
        // True means quit or stopped; false means the deadline came and the cycle is due.
        if (m_changed.wait_until(lock, next, [this] { return m_quit || m_block == nullptr; })) {
            continue;
        }
        // With a 10 ms period, a cycle due at 100 ms and run at 101 sets the next to 110. Run at
        // 125, it sets 125, so one cycle follows at once and the missed ones are dropped.
        next = std::max(next + period, Clock::now());
        // This copy keeps the block alive if stop() or start() replaces m_block during the cycle.
        const std::shared_ptr<const IOBlock> block = m_block;
        if (seenVersion != m_jobVersion) {
            seenVersion = m_jobVersion;
            tones = m_tones;
            phases.assign(tones.size(), 0.0);
        }
        m_running = true;
        // The block runs unlocked, so start() and stop() do not have to wait for it.
        lock.unlock();

        for (std::size_t k = 0; k < m_framesPerCycle; ++k) {
            double sample = 0.0;
            for (std::size_t t = 0; t < tones.size(); ++t) {
                sample += tones[t].amplitude * std::sin(phases[t]);
                // Phases carry over between cycles, so the wave has no jump at a buffer edge. The
                // remainder keeps them small, which preserves the precision of the sine on long
                // runs.
                phases[t] = std::fmod(phases[t] + 2.0 * std::numbers::pi * tones[t].frequency / m_sampleRate,
                                      2.0 * std::numbers::pi);
            }
            input.left[k] = static_cast<float>(sample);
            input.right[k] = static_cast<float>(sample);
        }
        runChannelCycle(*block, input, output);
        output.join(stereoOutput);
        m_counters->lastOutputPeak.store(peakOf(stereoOutput), std::memory_order_relaxed);
        m_counters->cycles.fetch_add(1, std::memory_order_relaxed);

        lock.lock();
        m_running = false;
        m_changed.notify_all();
    }
}

} // namespace hal
