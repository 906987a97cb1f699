// The render callback at volumes above 1: the limiter keeps every sample at or below -1 dBFS, is exact where
// nothing goes over, shares one reduction between the channels, holds a steady tone at one gain and comes
// back within its release. One table of signals, each played in 512-frame cycles through both layouts a tap
// meets (one interleaved stereo buffer; one buffer per channel, PipeWire's).
#include "GainDSP.h"
#include "PeakLimiter.h"
#include "TapRender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr std::size_t cycleFrames = 512;
constexpr double sampleRate = 48000.0;
// Frames a reduction can last after the last frame that needed it: the hold, then the recovery from the
// deepest reduction a gain of 4 can need (a full-scale input).
const auto recoveryFrames = static_cast<std::size_t>(
    PeakLimiter::holdFrames + std::ceil(std::log(GainDSP::boostedGainCeiling / PeakLimiter::aim) /
                                        std::log(PeakLimiter::releasePerFrame)));

struct Signal {
    std::vector<float> left;
    std::vector<float> right;
};

// Left is the signal, right the same at half its size: a shared reduction keeps their ratio.
Signal stereo(std::size_t frames, const std::function<float(std::size_t)> &sample)
{
    Signal s{std::vector<float>(frames), std::vector<float>(frames)};
    for (std::size_t k = 0; k < frames; ++k) {
        s.left[k] = sample(k);
        s.right[k] = 0.5F * s.left[k];
    }
    return s;
}

float tone(double amplitude, std::size_t k)
{
    return static_cast<float>(amplitude *
                              std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(k) / sampleRate));
}

enum class LayoutKind { interleavedStereo, monoPerChannel };

struct Rendered {
    Signal out;
    std::vector<float> reductionAfterCycle;
};

// Plays the signal at `gain` (reached at once: the tap starts there) through the render callback, cycle by
// cycle, carrying the current gain and the limiter's state as the cells do.
Rendered play(const Signal &in, float gain, LayoutKind layout)
{
    const std::size_t frames = in.left.size();
    Rendered r{{std::vector<float>(frames), std::vector<float>(frames)}, {}};
    float current = gain;
    float level = 0.0F;
    PeakLimiter::State limiter;
    for (std::size_t start = 0; start < frames; start += cycleFrames) {
        const std::size_t n = std::min(cycleFrames, frames - start);
        const auto bytes = static_cast<std::uint32_t>(n * sizeof(float));
        if (layout == LayoutKind::interleavedStereo) {
            std::vector<float> inBuffer(2 * n);
            std::vector<float> outBuffer(2 * n, std::nanf(""));
            for (std::size_t k = 0; k < n; ++k) {
                inBuffer[2 * k] = in.left[start + k];
                inBuffer[2 * k + 1] = in.right[start + k];
            }
            hal::AudioBuffer inB{2, 2 * bytes, inBuffer.data()};
            hal::AudioBuffer outB{2, 2 * bytes, outBuffer.data()};
            hal::AudioBufferList inList{1, &inB};
            hal::AudioBufferList outList{1, &outB};
            level = TapRender::render(inList, outList, gain, current, level, limiter);
            for (std::size_t k = 0; k < n; ++k) {
                r.out.left[start + k] = outBuffer[2 * k];
                r.out.right[start + k] = outBuffer[2 * k + 1];
            }
        } else {
            std::vector<float> inL(in.left.begin() + static_cast<std::ptrdiff_t>(start),
                                   in.left.begin() + static_cast<std::ptrdiff_t>(start + n));
            std::vector<float> inR(in.right.begin() + static_cast<std::ptrdiff_t>(start),
                                   in.right.begin() + static_cast<std::ptrdiff_t>(start + n));
            std::vector<float> outL(n, std::nanf(""));
            std::vector<float> outR(n, std::nanf(""));
            std::vector<hal::AudioBuffer> ins{{1, bytes, inL.data()}, {1, bytes, inR.data()}};
            std::vector<hal::AudioBuffer> outs{{1, bytes, outL.data()}, {1, bytes, outR.data()}};
            hal::AudioBufferList inList{2, ins.data()};
            hal::AudioBufferList outList{2, outs.data()};
            level = TapRender::render(inList, outList, gain, current, level, limiter);
            std::copy(outL.begin(), outL.end(), r.out.left.begin() + static_cast<std::ptrdiff_t>(start));
            std::copy(outR.begin(), outR.end(), r.out.right.begin() + static_cast<std::ptrdiff_t>(start));
        }
        r.reductionAfterCycle.push_back(limiter.reduction);
    }
    return r;
}

struct LimiterCase {
    std::string name;
    float gain;
    std::function<Signal()> signal;
    // Frames [exactFrom, exactTo) must come out as exactly gain times the input (the limiter at rest there).
    std::size_t exactFrom;
    std::size_t exactTo;
    // From this frame on, the output is the input times one constant (a steady reduction); 0: not checked.
    std::size_t steadyFrom = 0;
    // Whether the limiter must have reduced somewhere.
    bool limits = false;
};

const std::size_t second = 48000;

std::vector<LimiterCase> cases()
{
    return {
        {"QuietToneAt400IsExact", 4.0F,
         [] { return stereo(second, [](std::size_t k) { return tone(0.1, k); }); }, 0, second},
        {"ToneJustBelowTheCeilingIsExact", 4.0F,
         [] { return stereo(second, [](std::size_t k) { return tone(0.22, k); }); }, 0, second},
        {"LoudToneAt400IsHeldAtOneGain", 4.0F,
         [] { return stereo(second, [](std::size_t k) { return tone(0.9, k); }); }, 0, 0, 2000, true},
        {"HalfToneAt250IsHeldAtOneGain", 2.5F,
         [] { return stereo(second, [](std::size_t k) { return tone(0.5, k); }); }, 0, 0, 2000, true},
        {"ToneAt150JustOverTheCeiling", 1.5F,
         [] { return stereo(second, [](std::size_t k) { return tone(0.7, k); }); }, 0, 0, 2000, true},
        {"StepUpIsExactBeforeAndHeldAfter", 4.0F,
         [] { return stereo(second, [](std::size_t k) { return tone(k < second / 2 ? 0.1 : 0.9, k); }); }, 0,
         second / 2, second / 2 + 2000, true},
        {"StepDownComesBackWithinTheRelease", 4.0F,
         [] { return stereo(second, [](std::size_t k) { return tone(k < second / 4 ? 0.9 : 0.1, k); }); },
         second / 4 + recoveryFrames, second, 0, true},
        {"SilenceStaysSilent", 4.0F, [] { return stereo(second / 4, [](std::size_t) { return 0.0F; }); }, 0,
         second / 4},
        {"FullScaleSquareIsHeldAtTheCeiling", 4.0F,
         [] { return stereo(second / 2, [](std::size_t k) { return (k / 55) % 2 == 0 ? 1.0F : -1.0F; }); }, 0,
         0, 1, true},
        {"DenormalInputIsExact", 4.0F,
         [] {
             return stereo(second / 4, [](std::size_t k) {
                 return static_cast<float>(k % 7) * std::numeric_limits<float>::denorm_min() * 1000.0F *
                        ((k % 2) == 0 ? 1.0F : -1.0F);
             });
         },
         0, second / 4},
        {"FullScaleAt100IsLeftAlone", 1.0F,
         [] { return stereo(second / 4, [](std::size_t k) { return (k / 55) % 2 == 0 ? 1.0F : -1.0F; }); }, 0,
         second / 4},
    };
}

struct LimiterParam {
    LimiterCase c;
    LayoutKind layout;
};

void PrintTo(const LimiterParam &param, std::ostream *out)
{
    *out << param.c.name;
}

class Limiter : public testing::TestWithParam<LimiterParam> {};

TEST_P(Limiter, NeverAboveTheCeilingExactWhereAtRestAndOneReductionForBothChannels)
{
    const LimiterCase &c = GetParam().c;
    const Signal in = c.signal();
    const Rendered r = play(in, c.gain, GetParam().layout);
    const std::size_t frames = in.left.size();
    const float ceiling = c.gain > 1.0F ? PeakLimiter::ceiling : std::numeric_limits<float>::infinity();
    bool reduced = false;
    for (std::size_t k = 0; k < frames; ++k) {
        ASSERT_LE(std::fabs(r.out.left[k]), ceiling) << "frame " << k;
        ASSERT_LE(std::fabs(r.out.right[k]), ceiling) << "frame " << k;
        if (k >= c.exactFrom && k < c.exactTo) {
            ASSERT_EQ(r.out.left[k], c.gain * in.left[k]) << "frame " << k;
            ASSERT_EQ(r.out.right[k], c.gain * in.right[k]) << "frame " << k;
        }
        if (in.left[k] != 0.0F) {
            const float gainL = r.out.left[k] / in.left[k];
            const float gainR = r.out.right[k] / in.right[k];
            ASSERT_NEAR(gainL, gainR, 1e-5F * c.gain) << "frame " << k; // the image stays
            reduced = reduced || gainL < c.gain * (1.0F - 1e-6F);
        }
    }
    EXPECT_EQ(reduced, c.limits);
    // Every frame exactly as the limiter's own frame-by-frame gain gives it, however the callback groups
    // them.
    PeakLimiter::State reference;
    for (std::size_t k = 0; k < frames; ++k) {
        const float peak = std::max(std::fabs(in.left[k]), std::fabs(in.right[k]));
        const float g = PeakLimiter::frameGain(reference, c.gain, peak);
        ASSERT_EQ(r.out.left[k], g * in.left[k]) << "frame " << k;
        ASSERT_EQ(r.out.right[k], g * in.right[k]) << "frame " << k;
    }
    if (c.steadyFrom > 0) {
        // One reduction from peak to peak: the output is the input scaled, not reshaped.
        float lowest = std::numeric_limits<float>::infinity();
        float highest = 0.0F;
        float outPeak = 0.0F;
        for (std::size_t k = c.steadyFrom; k < frames; ++k) {
            if (std::fabs(in.left[k]) > 0.05F) {
                const float g = r.out.left[k] / in.left[k];
                lowest = std::min(lowest, g);
                highest = std::max(highest, g);
            }
            outPeak = std::max(outPeak, std::fabs(r.out.left[k]));
        }
        EXPECT_LE(highest - lowest, 1e-5F * highest);
        EXPECT_GT(outPeak, 0.99F * PeakLimiter::ceiling); // as loud as allowed, not lower
    }
}

std::vector<LimiterParam> params()
{
    std::vector<LimiterParam> all;
    for (const auto &c : cases()) {
        all.push_back({c, LayoutKind::interleavedStereo});
        all.push_back({c, LayoutKind::monoPerChannel});
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(Signals, Limiter, testing::ValuesIn(params()), [](const auto &info) {
    return info.param.c.name +
           (info.param.layout == LayoutKind::interleavedStereo ? "_InterleavedStereo" : "_MonoPerChannel");
});

// Into and out of the boost with a loud input: the ramp of 0.001 per frame carries on under the limiter, no
// sample goes over while the gain is above 1, and once the gain is back at 1 and the reduction has recovered
// the output is the plain product again.
TEST(LimiterTransitions, RampIntoAndOutOfTheBoostStaysUnderTheCeilingAndEndsExact)
{
    const Signal in = stereo(second, [](std::size_t k) { return tone(0.8, k); });
    float current = 1.0F;
    float level = 0.0F;
    PeakLimiter::State limiter;
    std::vector<float> outL(cycleFrames);
    std::vector<float> outR(cycleFrames);
    std::size_t exactFromCycle = 0;
    for (std::size_t c = 0; c * cycleFrames + cycleFrames <= second; ++c) {
        const float target = c < 20 ? 4.0F : 1.0F;
        const float startGain = current;
        std::vector<float> inL(in.left.begin() + static_cast<std::ptrdiff_t>(c * cycleFrames),
                               in.left.begin() + static_cast<std::ptrdiff_t>((c + 1) * cycleFrames));
        std::vector<float> inR(in.right.begin() + static_cast<std::ptrdiff_t>(c * cycleFrames),
                               in.right.begin() + static_cast<std::ptrdiff_t>((c + 1) * cycleFrames));
        constexpr auto bytes = static_cast<std::uint32_t>(cycleFrames * sizeof(float));
        std::vector<hal::AudioBuffer> ins{{1, bytes, inL.data()}, {1, bytes, inR.data()}};
        std::vector<hal::AudioBuffer> outs{{1, bytes, outL.data()}, {1, bytes, outR.data()}};
        hal::AudioBufferList inList{2, ins.data()};
        hal::AudioBufferList outList{2, outs.data()};
        const bool wasAtRest = limiter.atRest() && startGain <= 1.0F;
        level = TapRender::render(inList, outList, target, current, level, limiter);
        for (std::size_t k = 0; k < cycleFrames; ++k) {
            const float volumeGain = GainDSP::gain(startGain, target, static_cast<std::int64_t>(k), 0.001F);
            if (volumeGain > 1.0F) {
                ASSERT_LE(std::fabs(outL[k]), PeakLimiter::ceiling) << "cycle " << c << " frame " << k;
            }
            ASSERT_LE(std::fabs(outL[k]), std::fabs(volumeGain * inL[k])) << "cycle " << c << " frame " << k;
            if (wasAtRest && target <= 1.0F) {
                ASSERT_EQ(outL[k], volumeGain * inL[k]) << "cycle " << c << " frame " << k;
                exactFromCycle = exactFromCycle == 0 ? c : exactFromCycle;
            }
        }
    }
    // Back to plain products within the ramp down (3,000 frames) and the recovery.
    EXPECT_GT(exactFromCycle, 20U);
    EXPECT_LE((exactFromCycle - 20) * cycleFrames, 3000 + recoveryFrames + cycleFrames);
}

} // namespace
