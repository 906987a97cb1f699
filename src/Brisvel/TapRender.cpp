#include "TapRender.h"

#include "GainDSP.h"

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
// else one per frame.
struct ChunkGains {
    bool steady = true;
    float value = 0.0F;
    const float *perFrame = nullptr; // indexed from the run's first frame
};

// A mono output buffer fed by a mono source: both flat, so four samples go at a time (one multiply each,
// the same product as one at a time).
void writeFlat(float *out, const float *in, const ChunkGains &gains, std::uint64_t begin,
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
                  const ChunkGains &gains, std::uint64_t begin, std::uint64_t end) noexcept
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
void writeInterleavedPair(float *out, const Source &left, const ChunkGains &gains, std::uint64_t begin,
                          std::uint64_t end) noexcept
{
    const std::uint64_t copyEnd = std::clamp(left.frames, begin, end);
    const float *in = left.data;
    if (gains.steady) {
        for (std::uint64_t j = 2 * begin; j < 2 * copyEnd; ++j) {
            out[j] = gains.value * in[j];
        }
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

} // namespace

float render(const hal::AudioBufferList &input, hal::AudioBufferList &output, float targetGain,
             float &currentGain, float previousLevel) noexcept
{
    // 1. The raw peak over every float of every input buffer with data, and at most two sources.
    Source a;
    Source b;
    int sourceCount = 0;
    float rawPeak = 0.0F;
    for (const hal::AudioBuffer &buffer : buffersOf(input)) {
        if (buffer.data == nullptr) {
            continue;
        }
        const auto *samples = static_cast<const float *>(buffer.data);
        rawPeak = peakOf(samples, buffer.byteSize / bytesPerSample, rawPeak);
        if (sourceCount >= 2) {
            continue;
        }
        const std::uint64_t channels = channelsOf(buffer);
        const std::uint64_t frames = framesOf(buffer);
        if (sourceCount == 0) {
            a = {samples, channels, frames};
            sourceCount = 1;
            if (channels >= 2) {
                // Without a frame the second channel is never read; do not point past the data.
                b = {frames > 0 ? samples + 1 : samples, channels, frames};
                sourceCount = 2;
            }
        } else {
            b = {samples, channels, frames};
            sourceCount = 2;
        }
    }

    // 2. No source: silence in every output buffer with data, and the gain stays where it was.
    std::uint64_t largestFrameCount = 0;
    if (sourceCount == 0) {
        for (hal::AudioBuffer &buffer : buffersOf(output)) {
            if (buffer.data != nullptr) {
                std::memset(buffer.data, 0, buffer.byteSize);
            }
        }
    } else {
        // 3. Every output channel, counted across buffers: A on even channels, B on odd ones (A alone when
        // there is one source). Each channel carries the same gain curve from the cycle's starting gain, so
        // the gains of a run of frames are computed once and shared by every channel.
        const float start = currentGain;
        std::array<float, gainChunkFrames> gainStorage{};
        float *const gains = gainStorage.data();
        std::uint64_t firstChannelIndex = 0;
        for (hal::AudioBuffer &buffer : buffersOf(output)) {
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
                chunkGains.value = GainDSP::gain(start, targetGain, static_cast<std::int64_t>(chunkStart),
                                                 GainDSP::defaultRampPerFrame);
                // The ramp only moves towards the target and stays there once reached.
                chunkGains.steady = chunkGains.value == targetGain;
                if (!chunkGains.steady) {
                    for (std::uint64_t k = chunkStart; k < chunkEnd; ++k) {
                        gains[k - chunkStart] = GainDSP::gain(start, targetGain, static_cast<std::int64_t>(k),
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
    const float level = render(input, output, target, current, previous);
    ZelgroveMixerAtomicFloatStore(cells.currentGain, current);
    ZelgroveMixerAtomicFloatStore(cells.level, level);
}

hal::IOBlock makeIOBlock(const Cells &cells)
{
    // A copy of the three handles only: the block never reaches the tap object or anything it could lock.
    return [cells](const hal::AudioBufferList &input, hal::AudioBufferList &output) {
        runCycle(cells, input, output);
    };
}

} // namespace TapRender
