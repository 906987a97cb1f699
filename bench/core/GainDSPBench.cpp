// The per-frame gain ramp over one 512-frame channel beside a plain copy of the same samples.
// The ratio of the two times is what the ramp costs; run with --benchmark_counters_tabular=true.
#include "GainDSP.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>

namespace {
constexpr std::size_t frames = 512;

void BM_PlainCopy(benchmark::State &state)
{
    std::array<float, frames> in{};
    std::array<float, frames> out{};
    in.fill(0.5F);
    for (auto _ : state) {
        for (std::size_t k = 0; k < frames; ++k) {
            out[k] = in[k];
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PlainCopy);

void BM_RampedGain(benchmark::State &state)
{
    std::array<float, frames> in{};
    std::array<float, frames> out{};
    in.fill(0.5F);
    float current = 1.0F;
    for (auto _ : state) {
        const float target = current > 0.5F ? 0.0F : 1.0F;
        for (std::size_t k = 0; k < frames; ++k) {
            out[k] =
                GainDSP::gain(current, target, static_cast<std::int64_t>(k), GainDSP::defaultRampPerFrame) *
                in[k];
        }
        current = GainDSP::advancedGain(current, target, frames, GainDSP::defaultRampPerFrame);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_RampedGain);
} // namespace
