// The arithmetic of the audio path: gain clamping, a linear per-frame gain ramp, and a peak smoother
// with a fast attack and a slow release. Pure functions on 32-bit floats; everything but process() is
// allocation-free and safe on the real-time IO thread.
//
// The expressions are evaluated exactly in the order written (the project builds with -ffp-contract=off),
// so results are reproducible to the bit.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace GainDSP {

// Largest gain change per sample frame: a full swing from 0 to 1 takes 1000 frames.
inline constexpr float defaultRampPerFrame = 0.001F;

// x clamped into 0...1; NaN passes unchanged.
[[nodiscard]] constexpr float clampedGain(float x) noexcept
{
    if (x <= 0.0F) {
        return 0.0F;
    }
    if (x > 1.0F) {
        return 1.0F;
    }
    return x;
}

// The largest volume while volumes above 100 % are allowed: a linear gain of 4 (+12 dB).
inline constexpr float boostedGainCeiling = 4.0F;

// x clamped into 0...ceiling; NaN passes unchanged. With a ceiling of 1, the same as clampedGain(x).
[[nodiscard]] constexpr float clampedGain(float x, float ceiling) noexcept
{
    if (x <= 0.0F) {
        return 0.0F;
    }
    if (x > ceiling) {
        return ceiling;
    }
    return x;
}

namespace detail {
// Moves start towards target by step without passing it; a falling tie goes to the target,
// equal values or a NaN give the target.
[[nodiscard]] constexpr float rampedTowards(float start, float target, float step) noexcept
{
    if (target > start) {
        const float rising = start + step;
        return target < rising ? target : rising;
    }
    if (start > target) {
        const float falling = start - step;
        return falling <= target ? target : falling;
    }
    return target;
}
} // namespace detail

// The gain of frame `frame` of a ramp from `start` towards `target`. Frame 0 already moves one step; the
// step is computed afresh from start for every frame, never accumulated, so long buffers gather no drift.
[[nodiscard]] constexpr float gain(float start, float target, std::int64_t frame, float rampPerFrame) noexcept
{
    if (frame < 0) {
        return start;
    }
    const float step = static_cast<float>(frame + 1) * rampPerFrame;
    return detail::rampedTowards(start, target, step);
}

// The gain after `frameCount` frames: for n >= 1 the gain of the buffer's last frame, which the next
// buffer starts from.
[[nodiscard]] constexpr float advancedGain(float start, float target, std::int64_t frameCount,
                                           float rampPerFrame) noexcept
{
    if (frameCount <= 0) {
        return start;
    }
    const float step = static_cast<float>(frameCount) * rampPerFrame;
    return detail::rampedTowards(start, target, step);
}

// The level meter's smoothing: moves 42 % of the way up to a peak at or above the previous level, 12 % of
// the way down otherwise; anything below 1e-5 becomes exactly 0.
[[nodiscard]] constexpr float smoothedPeak(float rawPeak, float previous) noexcept
{
    float clamped = rawPeak;
    if (rawPeak <= 0.0F) {
        clamped = 0.0F;
    } else if (rawPeak > 1.0F) {
        clamped = 1.0F;
    }
    const float coefficient = clamped >= previous ? 0.42F : 0.12F;
    const float level = (clamped - previous) * coefficient + previous;
    if (level < 0.00001F) {
        return 0.0F;
    }
    return level;
}

struct ProcessResult {
    std::vector<float> samples;
    float rawPeak = 0.0F;
};

// The single-channel list form of what the render callback does per channel. Allocates its result:
// not for the IO thread. currentGain is used unclamped and advanced past the block.
[[nodiscard]] inline ProcessResult process(const std::vector<float> &samples, float targetGain,
                                           float &currentGain, float rampPerFrame)
{
    ProcessResult result;
    const auto count = static_cast<std::int64_t>(samples.size());
    result.samples.reserve(samples.size());
    const float start = currentGain;
    if (count == 0) {
        return result;
    }
    const float target = clampedGain(targetGain);
    float peak = 0.0F;
    for (std::int64_t i = 0; i < count; ++i) {
        const float x = samples[static_cast<std::size_t>(i)];
        result.samples.push_back(gain(start, target, i, rampPerFrame) * x);
        const float magnitude = std::fabs(x);
        if (peak <= magnitude) {
            peak = magnitude;
        }
    }
    currentGain = advancedGain(start, target, count, rampPerFrame);
    result.rawPeak = peak;
    return result;
}

} // namespace GainDSP
