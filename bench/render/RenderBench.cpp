// The tap's render callback on 512-frame cycles beside a baseline that moves the same bytes: the same
// channel mapping with a plain copy and the same raw peak scan, without the gain ramp and the smoothing.
// Each benchmark times both in the same run, alternating, on the thread's CPU clock, and reports:
//   render_ns / baseline_ns   per 512-frame cycle
//   ratio                     render / baseline (what the callback costs over the bare data movement)
// The boosted cases play at a steady volume above 1 through the limiter: one where the sine (0.5) at 4 goes
// over the ceiling all the time (every frame's gain is the limiter's), one at 1.5 where it never does.
// Run: build/<dir>/bench/render/bench_render --benchmark_counters_tabular=true
#include "AudioHardware.h"
#include "PeakLimiter.h"
#include "TapRender.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <vector>

namespace {

constexpr std::uint32_t frames = 512;
constexpr int cyclesPerBatch = 64;

struct Layout {
    std::vector<std::uint32_t> inputChannels;
    std::vector<std::uint32_t> outputChannels;
};

class Buffers {
public:
    explicit Buffers(const Layout &layout)
    {
        for (const std::uint32_t c : layout.inputChannels) {
            m_inputStorage.emplace_back(static_cast<std::size_t>(frames) * c);
            for (std::size_t i = 0; i < m_inputStorage.back().size(); ++i) {
                m_inputStorage.back()[i] = 0.5F * std::sin(static_cast<float>(i) * 0.01F);
            }
        }
        for (const std::uint32_t c : layout.outputChannels) {
            m_outputStorage.emplace_back(static_cast<std::size_t>(frames) * c);
        }
        for (std::size_t b = 0; b < m_inputStorage.size(); ++b) {
            m_inputs.push_back({layout.inputChannels[b],
                                static_cast<std::uint32_t>(m_inputStorage[b].size() * sizeof(float)),
                                m_inputStorage[b].data()});
        }
        for (std::size_t b = 0; b < m_outputStorage.size(); ++b) {
            m_outputs.push_back({layout.outputChannels[b],
                                 static_cast<std::uint32_t>(m_outputStorage[b].size() * sizeof(float)),
                                 m_outputStorage[b].data()});
        }
        m_inputList = {static_cast<std::uint32_t>(m_inputs.size()), m_inputs.data()};
        m_outputList = {static_cast<std::uint32_t>(m_outputs.size()), m_outputs.data()};
    }

    hal::AudioBufferList &input() { return m_inputList; }
    hal::AudioBufferList &output() { return m_outputList; }

    // The same reads and writes as the render callback's mapping, as a plain copy, plus the raw peak.
    float copyAndPeak()
    {
        float peak = 0.0F;
        std::array<const float *, 2> sources = {nullptr, nullptr};
        std::array<std::uint32_t, 2> strides = {1, 1};
        int found = 0;
        for (const auto &buffer : m_inputs) {
            const auto *x = static_cast<const float *>(buffer.data);
            for (std::uint32_t i = 0; i < buffer.byteSize / sizeof(float); ++i) {
                peak = std::max(peak, std::fabs(x[i]));
            }
            if (found == 0) {
                sources[0] = x;
                strides[0] = buffer.channels;
                found = 1;
                if (buffer.channels >= 2) {
                    sources[1] = x + 1;
                    strides[1] = buffer.channels;
                    found = 2;
                }
            } else if (found == 1) {
                sources[1] = x;
                strides[1] = buffer.channels;
                found = 2;
            }
        }
        std::uint32_t channelIndex = 0;
        for (auto &buffer : m_outputs) {
            auto *out = static_cast<float *>(buffer.data);
            for (std::uint32_t i = 0; i < buffer.channels; ++i, ++channelIndex) {
                const bool second = found == 2 && channelIndex % 2 == 1;
                const float *source = second ? sources[1] : sources[0];
                const std::size_t stride = second ? strides[1] : strides[0];
                for (std::size_t k = 0; k < frames; ++k) {
                    out[k * buffer.channels + i] = source[k * stride];
                }
            }
        }
        return peak;
    }

private:
    std::vector<std::vector<float>> m_inputStorage;
    std::vector<std::vector<float>> m_outputStorage;
    std::vector<hal::AudioBuffer> m_inputs;
    std::vector<hal::AudioBuffer> m_outputs;
    hal::AudioBufferList m_inputList{};
    hal::AudioBufferList m_outputList{};
};

// This thread's CPU time: the machine may be shared, and wall time would count other processes' turns.
struct ThreadClock {
    using duration = std::chrono::nanoseconds;
    using time_point = std::chrono::time_point<ThreadClock>;
    static time_point now()
    {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return time_point(std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec));
    }
};

// How the target moves: once per batch of 64 cycles (a volume change now and then: two cycles ramp, the
// rest run at a steady gain), or at every cycle (a slider dragged without pause: every frame ramps).
// Or it stays at a boosted volume.
enum class Target { flipsPerBatch, flipsEveryCycle, boostedTo4, boostedTo1_5 };

void renderBeside(benchmark::State &state, const Layout &layout, Target moves = Target::flipsPerBatch)
{
    using Clock = ThreadClock;
    Buffers buffers(layout);
    const float boost = moves == Target::boostedTo4 ? 4.0F : moves == Target::boostedTo1_5 ? 1.5F : 0.0F;
    float current = boost > 0.0F ? boost : 1.0F;
    float level = 0.0F;
    PeakLimiter::State limiter;
    bool fallingTarget = true;
    Clock::duration renderTime{};
    Clock::duration baselineTime{};
    for (auto _ : state) {
        const auto renderStart = Clock::now();
        for (int c = 0; c < cyclesPerBatch; ++c) {
            if (c == 0 || moves == Target::flipsEveryCycle) {
                fallingTarget = !fallingTarget;
            }
            const float target = boost > 0.0F ? boost : fallingTarget ? 0.0F : 1.0F;
            level = TapRender::render(buffers.input(), buffers.output(), target, current, level, limiter);
        }
        benchmark::DoNotOptimize(level);
        benchmark::ClobberMemory();
        const auto baselineStart = Clock::now();
        float peak = 0.0F;
        for (int c = 0; c < cyclesPerBatch; ++c) {
            peak += buffers.copyAndPeak();
        }
        benchmark::DoNotOptimize(peak);
        benchmark::ClobberMemory();
        const auto end = Clock::now();

        renderTime += baselineStart - renderStart;
        baselineTime += end - baselineStart;
        state.SetIterationTime(std::chrono::duration<double>(baselineStart - renderStart).count());
    }
    const double cycles = static_cast<double>(state.iterations()) * cyclesPerBatch;
    const double renderNs = std::chrono::duration<double, std::nano>(renderTime).count() / cycles;
    const double baselineNs = std::chrono::duration<double, std::nano>(baselineTime).count() / cycles;
    if (!(renderNs > 0.0) || !(baselineNs > 0.0)) {
        // A clock that did not move measured nothing; a zero must never be printed as a figure.
        state.SkipWithError("measured nothing: the thread's CPU clock did not advance");
        return;
    }
    state.counters["render_ns"] = renderNs;
    state.counters["baseline_ns"] = baselineNs;
    state.counters["ratio"] = renderNs / baselineNs;
}

void BM_Render_MonoInStereoOut(benchmark::State &state)
{
    renderBeside(state, {{1}, {2}});
}
void BM_Render_StereoInStereoOut(benchmark::State &state)
{
    renderBeside(state, {{2}, {2}});
}
void BM_Render_TwoMonoInStereoOut(benchmark::State &state)
{
    renderBeside(state, {{1, 1}, {2}});
}
void BM_Render_StereoInTwoMonoOut(benchmark::State &state)
{
    renderBeside(state, {{2}, {1, 1}});
}
// The layout of a tap on PipeWire: one buffer per channel in (the sink's monitor) and out (the filter's
// ports).
void BM_Render_TwoMonoInTwoMonoOut(benchmark::State &state)
{
    renderBeside(state, {{1, 1}, {1, 1}});
}

void BM_Render_StereoInStereoOut_RampEveryCycle(benchmark::State &state)
{
    renderBeside(state, {{2}, {2}}, Target::flipsEveryCycle);
}
void BM_Render_TwoMonoInTwoMonoOut_RampEveryCycle(benchmark::State &state)
{
    renderBeside(state, {{1, 1}, {1, 1}}, Target::flipsEveryCycle);
}

void BM_Render_StereoInStereoOut_BoostedLimiting(benchmark::State &state)
{
    renderBeside(state, {{2}, {2}}, Target::boostedTo4);
}
void BM_Render_TwoMonoInTwoMonoOut_BoostedLimiting(benchmark::State &state)
{
    renderBeside(state, {{1, 1}, {1, 1}}, Target::boostedTo4);
}
void BM_Render_TwoMonoInTwoMonoOut_BoostedBelowCeiling(benchmark::State &state)
{
    renderBeside(state, {{1, 1}, {1, 1}}, Target::boostedTo1_5);
}

BENCHMARK(BM_Render_MonoInStereoOut)->UseManualTime();
BENCHMARK(BM_Render_StereoInStereoOut)->UseManualTime();
BENCHMARK(BM_Render_TwoMonoInStereoOut)->UseManualTime();
BENCHMARK(BM_Render_StereoInTwoMonoOut)->UseManualTime();
BENCHMARK(BM_Render_TwoMonoInTwoMonoOut)->UseManualTime();
BENCHMARK(BM_Render_StereoInStereoOut_RampEveryCycle)->UseManualTime();
BENCHMARK(BM_Render_TwoMonoInTwoMonoOut_RampEveryCycle)->UseManualTime();
BENCHMARK(BM_Render_StereoInStereoOut_BoostedLimiting)->UseManualTime();
BENCHMARK(BM_Render_TwoMonoInTwoMonoOut_BoostedLimiting)->UseManualTime();
BENCHMARK(BM_Render_TwoMonoInTwoMonoOut_BoostedBelowCeiling)->UseManualTime();

} // namespace
