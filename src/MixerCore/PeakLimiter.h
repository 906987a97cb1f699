// The peak limiter of a boosted application: a gain reduction on top of the volume that keeps every output
// sample at or below the ceiling while the volume's gain is above 1. It looks at each frame as it comes, so
// it adds no latency: the reduction falls at once (within the frame that would go over), is held, and then
// recovers at a fixed rate in decibels. All channels of a frame share it, so the stereo image stays.
//
// Below the threshold it is transparent: while no frame has gone over, the reduction is exactly 1 and the
// gain of a frame is the volume's gain itself, to the bit. Pure functions and a plain state of two floats;
// allocation-free and safe on the real-time IO thread.
#pragma once

#include <cmath>
#include <cstdint>

namespace PeakLimiter {

// No output sample of a boosted application is larger than this: -1 dBFS.
inline constexpr float ceiling = 0.891F;
// What a frame that would go over is brought down to: a hair below the ceiling, so the rounding of the
// products on the way (a few parts in 10^7) can never carry a sample over it.
inline constexpr float aim = 0.8909F;
// How long a reduction is held before it recovers: 20 ms at 48 kHz, one period of a 50 Hz tone, so a steady
// tone or a sustained bass note is held at one gain from peak to peak instead of being modulated within each
// period (which would distort it).
inline constexpr float holdFrames = 960.0F;
// A frame that comes this close to the aim at the current reduction holds it again: the sampled peaks of a
// steady tone differ from period to period (by up to 5 % at 4.8 kHz, 0.04 % at 440 Hz), and each would
// otherwise let the reduction recover a little and take it down again, a ripple at the hold's rate.
inline constexpr float holdAgainShare = 0.95F;
// The recovery after the hold, per frame: 60 dB per second at 48 kHz (10^(60 / 20 / 48000)). The deepest
// reduction a boost to 4 can need (a full-scale input: 0.8909 / 4, -13 dB) is gone within 217 ms after the
// hold, slow enough that the gain does not follow the envelope of a voice or a beat (no pumping), fast
// enough that a single loud click does not leave a hole after it.
inline constexpr float releasePerFrame = 1.000143918F;
// The reduction never recovers from below this: an infinite sample brings it to 0, which no multiplication
// would lift again.
inline constexpr float deepestRecovery = 1.0e-6F;

struct State {
    // The gain the limiter applies on top of the volume; 1: none.
    float reduction = 1.0F;
    // Frames the reduction is still held before it recovers.
    float hold = 0.0F;

    [[nodiscard]] constexpr bool atRest() const noexcept { return reduction == 1.0F; }
};

// The gain of one frame whose largest input magnitude over all channels is `peak`, played at the volume's
// `gain`: gain times the reduction. Only a gain above 1 can start or deepen a reduction; one that is still
// there recovers also at a gain of 1 or less, so leaving the boost is smooth.
[[nodiscard]] constexpr float frameGain(State &state, float gain, float peak) noexcept
{
    float reduction = state.reduction;
    if (state.hold > 0.0F) {
        state.hold -= 1.0F;
    } else if (reduction < 1.0F) {
        const float recovering =
            (reduction < deepestRecovery ? deepestRecovery : reduction) * releasePerFrame;
        reduction = recovering > 1.0F ? 1.0F : recovering;
    }
    if (gain > 1.0F) {
        const float level = gain * peak;
        if (level * reduction > aim) {
            reduction = aim / level;
            state.hold = holdFrames;
        } else if (reduction < 1.0F && level * reduction > aim * holdAgainShare) {
            state.hold = holdFrames;
        }
    }
    state.reduction = reduction;
    return gain * reduction; // gain * 1 is gain, to the bit
}

// frameGain over a run of `frames` frames at one volume gain in which the reduction is held throughout
// (state.hold >= frames) and no frame goes over at it: the reduction stays, and the hold ends where the last
// frame that comes close to the aim leaves it. peakBack(i) is the peak of the run's i-th frame from its end.
// The same state and gain as frameGain frame by frame; only the frames after the last close one are read.
template <typename PeakBack>
[[nodiscard]] constexpr float frameGainHeld(State &state, float gain, float frames,
                                            PeakBack peakBack) noexcept
{
    float hold = state.hold - frames;
    if (gain > 1.0F && state.reduction < 1.0F) {
        const auto count = static_cast<std::uint64_t>(frames);
        for (std::uint64_t back = 0; back < count; ++back) {
            if (gain * peakBack(back) * state.reduction > aim * holdAgainShare) {
                hold = holdFrames - static_cast<float>(back);
                break;
            }
        }
    }
    state.hold = hold;
    return gain * state.reduction;
}

} // namespace PeakLimiter
