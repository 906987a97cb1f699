#include "TapRender.h"

#include "GainDSP.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>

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
        const std::uint64_t floatCount = buffer.byteSize / bytesPerSample;
        for (std::uint64_t i = 0; i < floatCount; ++i) {
            const float magnitude = std::fabs(samples[i]);
            if (rawPeak <= magnitude) {
                rawPeak = magnitude;
            }
        }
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
            for (std::uint64_t chunkStart = 0; chunkStart < frames; chunkStart += gainChunkFrames) {
                const std::uint64_t chunkEnd = std::min(frames, chunkStart + gainChunkFrames);
                for (std::uint64_t k = chunkStart; k < chunkEnd; ++k) {
                    gains[k - chunkStart] = GainDSP::gain(start, targetGain, static_cast<std::int64_t>(k),
                                                          GainDSP::defaultRampPerFrame);
                }
                for (std::uint64_t i = 0; i < channels; ++i) {
                    const bool takesB = sourceCount == 2 && (firstChannelIndex + i) % 2 == 1;
                    const Source &source = takesB ? b : a;
                    // Frames the source does not have are zero.
                    const std::uint64_t copyEnd = std::clamp(source.frames, chunkStart, chunkEnd);
                    for (std::uint64_t k = chunkStart; k < copyEnd; ++k) {
                        out[k * channels + i] = gains[k - chunkStart] * source.data[k * source.stride];
                    }
                    for (std::uint64_t k = copyEnd; k < chunkEnd; ++k) {
                        out[k * channels + i] = 0.0F;
                    }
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
