#include "TapRender.h"

#include "GainDSP.h"
#include "PeakLimiter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace TapRender {

namespace {

constexpr std::uint64_t bytesPerSample = sizeof(float);
// Frames whose gains are computed at once, on the stack.
constexpr std::uint64_t gainChunkFrames = 256;

// One input channel to read from.
struct Source {
    const float *data = nullptr;
    std::uint64_t stride = 1;
    std::uint64_t frames = 0;
};

constexpr std::uint64_t channelsOf(const hal::AudioBuffer &buffer) noexcept
{
    return buffer.channels == 0 ? 1 : buffer.channels;
}

// Whole frames only: trailing bytes that do not fill a frame are left alone. 64-bit, so a huge channel
// count cannot overflow the frame size.
constexpr std::uint64_t framesOf(const hal::AudioBuffer &buffer) noexcept
{
    return buffer.byteSize / (bytesPerSample * channelsOf(buffer));
}

// The largest magnitude in samples, at least `peak`; NaN samples are skipped. Four lanes at a time: MAXPS
// returns its second operand when either is NaN, which is exactly "take the sample only if it is larger".
float peakOf(const float *samples, std::uint64_t count, float peak) noexcept
{
    std::uint64_t i = 0;
#if defined(__SSE2__)
    const __m128 magnitudeMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    __m128 lanes0 = _mm_set1_ps(peak);
    __m128 lanes1 = lanes0;
    for (; i + 8 <= count; i += 8) {
        lanes0 = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(samples + i), magnitudeMask), lanes0);
        lanes1 = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(samples + i + 4), magnitudeMask), lanes1);
    }
    std::array<float, 4> folded{};
    _mm_storeu_ps(folded.data(), _mm_max_ps(lanes0, lanes1));
    for (const float lane : folded) {
        peak = std::max(peak, lane);
    }
#endif
    for (; i < count; ++i) {
        const float magnitude = std::fabs(samples[i]);
        if (peak <= magnitude) {
            peak = magnitude;
        }
    }
    return peak;
}

// The gains of one run of frames: one value for the whole run once the ramp has ended (or never started),
// else one per frame. Passed by value: a float reached through a reference could alias the output, and the
// compiler would then reload it for every sample instead of vectorising the loop.
struct ChunkGains {
    bool steady = true;
    float value = 0.0F;
    const float *perFrame = nullptr; // indexed from the run's first frame
};

// A mono output buffer fed by a mono source: both flat, so four samples go at a time (one multiply each,
// the same product as one at a time).
void writeFlat(float *out, const float *in, ChunkGains gains, std::uint64_t begin,
               std::uint64_t copyEnd) noexcept
{
    std::uint64_t k = begin;
#if defined(__SSE2__)
    if (gains.steady) {
        const __m128 gain = _mm_set1_ps(gains.value);
        for (; k + 4 <= copyEnd; k += 4) {
            _mm_storeu_ps(out + k, _mm_mul_ps(gain, _mm_loadu_ps(in + k)));
        }
    } else {
        for (; k + 4 <= copyEnd; k += 4) {
            _mm_storeu_ps(out + k,
                          _mm_mul_ps(_mm_loadu_ps(gains.perFrame + (k - begin)), _mm_loadu_ps(in + k)));
        }
    }
#endif
    for (; k < copyEnd; ++k) {
        out[k] = (gains.steady ? gains.value : gains.perFrame[k - begin]) * in[k];
    }
}

// Channel `channel` of an interleaved output buffer, frames [begin, end): the source with the gain, zero
// where the source has no frame.
void writeChannel(float *out, std::uint64_t channels, std::uint64_t channel, const Source &source,
                  ChunkGains gains, std::uint64_t begin, std::uint64_t end) noexcept
{
    const std::uint64_t copyEnd = std::clamp(source.frames, begin, end);
    if (channels == 1 && source.stride == 1) {
        writeFlat(out, source.data, gains, begin, copyEnd);
        std::fill(out + copyEnd, out + end, 0.0F);
        return;
    }
    if (gains.steady) {
        for (std::uint64_t k = begin; k < copyEnd; ++k) {
            out[k * channels + channel] = gains.value * source.data[k * source.stride];
        }
    } else {
        for (std::uint64_t k = begin; k < copyEnd; ++k) {
            out[k * channels + channel] = gains.perFrame[k - begin] * source.data[k * source.stride];
        }
    }
    for (std::uint64_t k = copyEnd; k < end; ++k) {
        out[k * channels + channel] = 0.0F;
    }
}

// A stereo output buffer fed by one interleaved stereo source in the same channel order: one flat run of
// samples, so the steady case is a straight multiply.
void writeInterleavedPair(float *out, const Source &left, ChunkGains gains, std::uint64_t begin,
                          std::uint64_t end) noexcept
{
    const std::uint64_t copyEnd = std::clamp(left.frames, begin, end);
    const float *in = left.data;
    if (gains.steady) {
        // One flat run of samples at one gain: four at a time (a plain loop here is not vectorised, as the
        // compiler cannot rule out that out and in overlap).
        writeFlat(out, in, gains, 2 * begin, 2 * copyEnd);
    } else {
        for (std::uint64_t k = begin; k < copyEnd; ++k) {
            const float g = gains.perFrame[k - begin];
            out[2 * k] = g * in[2 * k];
            out[2 * k + 1] = g * in[2 * k + 1];
        }
    }
    std::fill(out + 2 * copyEnd, out + 2 * end, 0.0F);
}

// A list whose buffer array is missing is an empty list.
std::span<hal::AudioBuffer> buffersOf(const hal::AudioBufferList &list) noexcept
{
    if (list.buffers == nullptr) {
        return {};
    }
    return list.span();
}

// The (at most two) channels read from the input.
struct Sources {
    Source a;
    Source b;
    int count = 0;
    bool sameBuffer = false; // b is the second channel of a's interleaved buffer
};

// Frames [begin, end) of one output buffer whose first channel is channel firstChannelIndex counted across
// buffers: A on even channels, B on odd ones (A alone when there is one source).
void writeBufferChunk(float *out, std::uint64_t channels, std::uint64_t firstChannelIndex,
                      const Sources &sources, ChunkGains gains, std::uint64_t begin,
                      std::uint64_t end) noexcept
{
    // A stereo buffer reading one interleaved stereo source in order is one flat run of samples.
    const bool interleavedPair = channels == 2 && sources.count == 2 && firstChannelIndex % 2 == 0 &&
                                 sources.a.stride == 2 && sources.b.stride == 2 &&
                                 sources.b.data == sources.a.data + 1;
    if (interleavedPair) {
        writeInterleavedPair(out, sources.a, gains, begin, end);
        return;
    }
    for (std::uint64_t i = 0; i < channels; ++i) {
        const bool takesB = sources.count == 2 && (firstChannelIndex + i) % 2 == 1;
        writeChannel(out, channels, i, takesB ? sources.b : sources.a, gains, begin, end);
    }
}

// The largest magnitude of frame k over the sources (0 where a source has no such frame); a NaN sample is
// passed over where another is a number.
float framePeak(const Sources &sources, std::uint64_t k) noexcept
{
    float peak = 0.0F;
    if (k < sources.a.frames) {
        peak = std::fabs(sources.a.data[k * sources.a.stride]);
    }
    if (sources.count == 2 && k < sources.b.frames) {
        const float magnitude = std::fabs(sources.b.data[k * sources.b.stride]);
        if (!(peak > magnitude)) {
            peak = magnitude;
        }
    }
    return peak;
}

// At least the largest magnitude of the frames [begin, end) over the sources: whole frames of an
// interleaved source are scanned, so more channels than the two read may count.
float chunkPeak(const Sources &sources, std::uint64_t begin, std::uint64_t end) noexcept
{
    float peak = 0.0F;
    const auto scan = [&](const Source &source) {
        const std::uint64_t last = std::min(end, source.frames);
        if (last > begin) {
            peak = peakOf(source.data + begin * source.stride, (last - begin) * source.stride, peak);
        }
    };
    scan(sources.a);
    if (sources.count == 2 && !sources.sameBuffer) {
        scan(sources.b);
    }
    return peak;
}

// The cycle while the gain is above 1 (or a reduction is still recovering): run by run of frames, the
// volume's ramp and the limiter's shared reduction give one gain per frame for every channel. A run in which
// nothing can go over, with the limiter at rest and the ramp ended, plays at the volume's gain alone.
// Returns the largest output frame count.
std::uint64_t renderBoosted(const Sources &sources, std::span<hal::AudioBuffer> outputs, float start,
                            float target, PeakLimiter::State &limiter) noexcept
{
    std::uint64_t largestFrameCount = 0;
    for (const hal::AudioBuffer &buffer : outputs) {
        if (buffer.data != nullptr) {
            largestFrameCount = std::max(largestFrameCount, framesOf(buffer));
        }
    }
    std::array<float, gainChunkFrames> gainStorage{};
    for (std::uint64_t chunkStart = 0; chunkStart < largestFrameCount; chunkStart += gainChunkFrames) {
        const std::uint64_t chunkEnd = std::min(largestFrameCount, chunkStart + gainChunkFrames);
        const bool rampEnded = GainDSP::gain(start, target, static_cast<std::int64_t>(chunkStart),
                                             GainDSP::defaultRampPerFrame) == target;
        const auto runFrames = static_cast<float>(chunkEnd - chunkStart);
        ChunkGains chunkGains;
        if (rampEnded && limiter.atRest() &&
            target * chunkPeak(sources, chunkStart, chunkEnd) <= PeakLimiter::aim) {
            chunkGains.value = target;
        } else if (rampEnded && limiter.hold >= runFrames &&
                   target * chunkPeak(sources, chunkStart, chunkEnd) * limiter.reduction <=
                       PeakLimiter::aim) {
            // Held through the whole run and nothing goes over: one gain, what every frame would get.
            chunkGains.value =
                PeakLimiter::frameGainHeld(limiter, target, runFrames, [&](std::uint64_t back) {
                    return framePeak(sources, chunkEnd - 1 - back);
                });
        } else {
            for (std::uint64_t k = chunkStart; k < chunkEnd; ++k) {
                const float volumeGain = rampEnded
                                             ? target
                                             : GainDSP::gain(start, target, static_cast<std::int64_t>(k),
                                                             GainDSP::defaultRampPerFrame);
                gainStorage[k - chunkStart] =
                    PeakLimiter::frameGain(limiter, volumeGain, framePeak(sources, k));
            }
            chunkGains.steady = false;
            chunkGains.perFrame = gainStorage.data();
        }
        std::uint64_t firstChannelIndex = 0;
        for (hal::AudioBuffer &buffer : outputs) {
            if (buffer.data == nullptr) {
                continue;
            }
            const std::uint64_t channels = channelsOf(buffer);
            const std::uint64_t frames = framesOf(buffer);
            if (chunkStart < frames) {
                writeBufferChunk(static_cast<float *>(buffer.data), channels, firstChannelIndex, sources,
                                 chunkGains, chunkStart, std::min(chunkEnd, frames));
            }
            firstChannelIndex += channels;
        }
    }
    return largestFrameCount;
}

// The cycle at a gain of 1 or less: each output buffer run by run of frames, one gain curve shared by every
// channel. Returns the largest output frame count.
std::uint64_t renderPlain(const Sources &sources, std::span<hal::AudioBuffer> outputs, float start,
                          float target) noexcept
{
    // Local copies: the loops below then see values no output store can change.
    const Source a = sources.a;
    const Source b = sources.b;
    const int sourceCount = sources.count;
    std::uint64_t largestFrameCount = 0;
    std::array<float, gainChunkFrames> gainStorage{};
    float *const gains = gainStorage.data();
    std::uint64_t firstChannelIndex = 0;
    for (hal::AudioBuffer &buffer : outputs) {
        if (buffer.data == nullptr) {
            continue;
        }
        auto *out = static_cast<float *>(buffer.data);
        const std::uint64_t channels = channelsOf(buffer);
        const std::uint64_t frames = framesOf(buffer);
        // A stereo buffer reading one interleaved stereo source in order is one flat run of samples.
        const bool interleavedPair = channels == 2 && sourceCount == 2 && firstChannelIndex % 2 == 0 &&
                                     a.stride == 2 && b.stride == 2 && b.data == a.data + 1;
        for (std::uint64_t chunkStart = 0; chunkStart < frames; chunkStart += gainChunkFrames) {
            const std::uint64_t chunkEnd = std::min(frames, chunkStart + gainChunkFrames);
            ChunkGains chunkGains;
            chunkGains.value = GainDSP::gain(start, target, static_cast<std::int64_t>(chunkStart),
                                             GainDSP::defaultRampPerFrame);
            // The ramp only moves towards the target and stays there once reached.
            chunkGains.steady = chunkGains.value == target;
            if (!chunkGains.steady) {
                for (std::uint64_t k = chunkStart; k < chunkEnd; ++k) {
                    gains[k - chunkStart] = GainDSP::gain(start, target, static_cast<std::int64_t>(k),
                                                          GainDSP::defaultRampPerFrame);
                }
                chunkGains.perFrame = gains;
            }
            if (interleavedPair) {
                writeInterleavedPair(out, a, chunkGains, chunkStart, chunkEnd);
                continue;
            }
            for (std::uint64_t i = 0; i < channels; ++i) {
                const bool takesB = sourceCount == 2 && (firstChannelIndex + i) % 2 == 1;
                writeChannel(out, channels, i, takesB ? b : a, chunkGains, chunkStart, chunkEnd);
            }
        }
        firstChannelIndex += channels;
        largestFrameCount = std::max(largestFrameCount, frames);
    }
    return largestFrameCount;
}

} // namespace

float render(const hal::AudioBufferList &input, hal::AudioBufferList &output, float targetGain,
             float &currentGain, float previousLevel) noexcept
{
    PeakLimiter::State limiter;
    return render(input, output, targetGain, currentGain, previousLevel, limiter);
}

float render(const hal::AudioBufferList &input, hal::AudioBufferList &output, float targetGain,
             float &currentGain, float previousLevel, PeakLimiter::State &limiter) noexcept
{
    // 1. The raw peak over every float of every input buffer with data, and at most two sources.
    Sources sources;
    float rawPeak = 0.0F;
    for (const hal::AudioBuffer &buffer : buffersOf(input)) {
        if (buffer.data == nullptr) {
            continue;
        }
        const auto *samples = static_cast<const float *>(buffer.data);
        rawPeak = peakOf(samples, buffer.byteSize / bytesPerSample, rawPeak);
        if (sources.count >= 2) {
            continue;
        }
        const std::uint64_t channels = channelsOf(buffer);
        const std::uint64_t frames = framesOf(buffer);
        if (sources.count == 0) {
            sources.a = {samples, channels, frames};
            sources.count = 1;
            if (channels >= 2) {
                // Without a frame the second channel is never read; do not point past the data.
                sources.b = {frames > 0 ? samples + 1 : samples, channels, frames};
                sources.count = 2;
                sources.sameBuffer = true;
            }
        } else {
            sources.b = {samples, channels, frames};
            sources.count = 2;
        }
    }

    // 2. No source: silence in every output buffer with data, and the gain stays where it was.
    std::uint64_t largestFrameCount = 0;
    if (sources.count == 0) {
        for (hal::AudioBuffer &buffer : buffersOf(output)) {
            if (buffer.data != nullptr) {
                std::memset(buffer.data, 0, buffer.byteSize);
            }
        }
    } else if (currentGain > 1.0F || targetGain > 1.0F || !limiter.atRest()) {
        // 3a. Boosted: every output channel with the volume's ramp and the limiter's reduction, frame by
        // frame.
        largestFrameCount = renderBoosted(sources, buffersOf(output), currentGain, targetGain, limiter);
    } else {
        // 3b. Every output channel, counted across buffers: A on even channels, B on odd ones (A alone when
        // there is one source). Each channel carries the same gain curve from the cycle's starting gain.
        largestFrameCount = renderPlain(sources, buffersOf(output), currentGain, targetGain);
    }

    // 4. The next cycle starts where this one's last frame ended.
    currentGain = GainDSP::advancedGain(currentGain, targetGain, static_cast<std::int64_t>(largestFrameCount),
                                        GainDSP::defaultRampPerFrame);
    // 5. The level is measured before the gain: a muted application still shows its activity.
    return GainDSP::smoothedPeak(rawPeak, previousLevel);
}

void runCycle(const Cells &cells, const hal::AudioBufferList &input, hal::AudioBufferList &output) noexcept
{
    const float target = ZelgroveMixerAtomicFloatLoad(cells.targetGain);
    float current = ZelgroveMixerAtomicFloatLoad(cells.currentGain);
    const float previous = ZelgroveMixerAtomicFloatLoad(cells.level);
    PeakLimiter::State limiter;
    if (cells.reduction != nullptr) {
        limiter.reduction = ZelgroveMixerAtomicFloatLoad(cells.reduction);
        limiter.hold = ZelgroveMixerAtomicFloatLoad(cells.hold);
    }
    const float level = render(input, output, target, current, previous, limiter);
    ZelgroveMixerAtomicFloatStore(cells.currentGain, current);
    ZelgroveMixerAtomicFloatStore(cells.level, level);
    ZelgroveMixerAtomicFloatStore(cells.reduction, limiter.reduction);
    ZelgroveMixerAtomicFloatStore(cells.hold, limiter.hold);
}

hal::IOBlock makeIOBlock(const Cells &cells)
{
    // A copy of the handles only: the block never reaches the tap object or anything it could lock.
    return [cells](const hal::AudioBufferList &input, hal::AudioBufferList &output) {
        runCycle(cells, input, output);
    };
}

} // namespace TapRender
