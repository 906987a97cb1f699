// Hand-made buffer lists for render tests: owned sample storage plus the non-owning list views the
// render callback takes.
#pragma once

#include "AudioHardware.h"

#include <cstdint>
#include <optional>
#include <vector>

struct TestBuffer {
    std::uint32_t channels = 1;
    std::vector<float> samples;
    bool null = false; // data pointer null (byte size still that of the samples)
    std::optional<std::uint32_t> byteSize = std::nullopt; // instead of the samples' size; never larger
};

// A buffer of `frames` frames whose samples say where they come from: buffer b, channel c, frame k holds
// (b * 8 + c + 1) / 64 + k / 2^20. Every value is exact in a float and below 1.
inline TestBuffer taggedBuffer(std::uint32_t buffer, std::uint32_t channels, std::uint32_t frames)
{
    TestBuffer b{channels, {}};
    const std::uint32_t c = channels == 0 ? 1 : channels;
    b.samples.resize(static_cast<std::size_t>(frames) * c);
    for (std::uint32_t k = 0; k < frames; ++k) {
        for (std::uint32_t ch = 0; ch < c; ++ch) {
            b.samples[static_cast<std::size_t>(k) * c + ch] =
                static_cast<float>(buffer * 8 + ch + 1) / 64.0F + static_cast<float>(k) / 1048576.0F;
        }
    }
    return b;
}

inline TestBuffer filledBuffer(std::uint32_t channels, std::uint32_t frames, float value)
{
    const std::uint32_t c = channels == 0 ? 1 : channels;
    return {channels, std::vector<float>(static_cast<std::size_t>(frames) * c, value)};
}

// The list view of a set of buffers; valid while the buffers are neither moved nor resized.
class BufferListView {
public:
    explicit BufferListView(std::vector<TestBuffer> &buffers)
    {
        for (auto &b : buffers) {
            const auto size = static_cast<std::uint32_t>(b.samples.size() * sizeof(float));
            m_buffers.push_back({b.channels, b.byteSize.value_or(size), b.null ? nullptr : b.samples.data()});
        }
        m_list = {static_cast<std::uint32_t>(m_buffers.size()), m_buffers.data()};
    }
    hal::AudioBufferList &list() { return m_list; }

private:
    std::vector<hal::AudioBuffer> m_buffers;
    hal::AudioBufferList m_list;
};
