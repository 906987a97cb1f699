/*
 * Writes the 32-bit float WAV files that tests play, reads recordings back and measures them. The
 * writers pull samples from callbacks frame by frame and all end in one stereo writer; the reader
 * loads a whole file and walks its chunks into a Recording, which the tone, peak and threshold
 * functions scan. One pair of functions turns a frame number into a sample value and back, so a
 * recording shows which frame was heard. Header numbers are copied in the machine's own byte
 * order, which matches WAV on little-endian machines.
 */
#include "AudioFiles.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>

namespace pwtest {
namespace {

void put32(std::ofstream &out, std::uint32_t v)
{
    out.write(reinterpret_cast<const char *>(&v), 4);
}
void put16(std::ofstream &out, std::uint16_t v)
{
    out.write(reinterpret_cast<const char *>(&v), 2);
}

// Copies the bytes because a field may sit at an unaligned offset; the caller must have checked
// that `at + 4` lies within the buffer.
std::uint32_t get32(const std::vector<char> &b, std::size_t at)
{
    std::uint32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
std::uint16_t get16(const std::vector<char> &b, std::size_t at)
{
    std::uint16_t v = 0;
    std::memcpy(&v, b.data() + at, 2);
    return v;
}

} // namespace

void writeStereo(const std::filesystem::path &path, std::size_t frames,
                 const std::function<float(std::size_t)> &left,
                 const std::function<float(std::size_t)> &right)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const auto dataBytes = static_cast<std::uint32_t>(frames * kChannels * sizeof(float));
    out.write("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the fmt chunk and 8 for
    // the data header make 36.
    put32(out, 36 + dataBytes);
    out.write("WAVEfmt ", 8);
    put32(out, 16);
    put16(out, 3); // IEEE float
    put16(out, kChannels);
    put32(out, kRate);
    put32(out, static_cast<std::uint32_t>(sizeof(float) * kRate * kChannels));
    put16(out, static_cast<std::uint16_t>(sizeof(float) * kChannels));
    put16(out, 32);
    out.write("data", 4);
    put32(out, dataBytes);
    std::vector<float> block;
    block.reserve(std::size_t{4096} * kChannels);
    for (std::size_t f = 0; f < frames; ++f) {
        block.push_back(left(f));
        block.push_back(right(f));
        // The second condition flushes the last, partly filled block.
        if (block.size() >= std::size_t{4096} * kChannels || f + 1 == frames) {
            out.write(reinterpret_cast<const char *>(block.data()),
                      static_cast<std::streamsize>(block.size() * sizeof(float)));
            block.clear();
        }
    }
}

// Calls `sample` twice per frame, once per channel, so it must return the same value for the same
// frame.
void writeSignal(const std::filesystem::path &path, std::size_t frames,
                 const std::function<float(std::size_t)> &sample)
{
    writeStereo(path, frames, sample, sample);
}

float indexSample(std::size_t frame)
{
    // Never 0, so that silence is not mistaken for a sample.
    return (static_cast<float>(frame % kIndexPeriod) + 1.0F) / static_cast<float>(2 * kIndexPeriod);
}

// Undoes indexSample at unchanged gain: rounding absorbs errors below half a step. Skip silent
// frames first, since 0 would wrap to the largest size_t.
std::size_t sampleIndex(float value)
{
    return static_cast<std::size_t>(std::lround(value * static_cast<float>(2 * kIndexPeriod))) - 1;
}

void writeSine(const std::filesystem::path &path, double seconds, double frequency, double amplitude)
{
    writeSignal(path, framesOf(seconds), [&](std::size_t f) {
        return static_cast<float>(
            amplitude * std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(f) / kRate));
    });
}

std::optional<Recording> readWav(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
        return std::nullopt;
    }
    Recording rec;
    std::uint16_t bits = 0;
    std::size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const std::uint32_t size = get32(bytes, at + 4);
        const std::size_t body = at + 8;
        if (std::memcmp(bytes.data() + at, "fmt ", 4) == 0 && body + 16 <= bytes.size()) {
            rec.channels = get16(bytes, body + 2);
            rec.rate = get32(bytes, body + 4);
            bits = get16(bytes, body + 14);
        } else if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
            // Still 0 if no fmt chunk came before the data, so such a file is refused too.
            if (bits != 32 || rec.channels == 0) {
                return std::nullopt;
            }
            std::size_t n = std::min<std::size_t>(size, bytes.size() - body);
            if (size == 0 || size == 0xFFFFFFFFU) {
                n = bytes.size() - body; // recorder killed before finalising
            }
            // Drops a frame cut off at the end: with two channels, 1003 bytes become 1000, or 125
            // frames.
            n -= n % (sizeof(float) * rec.channels);
            rec.samples.resize(n / sizeof(float));
            std::memcpy(rec.samples.data(), bytes.data() + body, n);
            return rec;
        }
        // Chunks are padded to even length: a 5-byte body moves `at` on by 14.
        at = body + size + (size & 1U);
    }
    return std::nullopt;
}

// Goertzel filter over the first channel, most exact when the range holds whole periods of the
// tone.
double toneAmplitude(const Recording &rec, double frequency, std::size_t first, std::size_t count)
{
    count = std::min(count, rec.frames() > first ? rec.frames() - first : 0);
    if (count == 0) {
        return 0.0;
    }
    const double w = 2.0 * std::numbers::pi * frequency / rec.rate;
    const double coeff = 2.0 * std::cos(w);
    double s1 = 0.0;
    double s2 = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        const double s = rec.at(first + i, 0) + coeff * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    // A sine of amplitude A gives a magnitude of A·count/2: 9600 over 48000 frames reads as 0.4.
    return 2.0 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(count);
}

float peak(const Recording &rec, std::size_t first, std::size_t count)
{
    float p = 0.0F;
    const std::size_t end = std::min(rec.frames(), first + count);
    for (std::size_t f = first; f < end; ++f) {
        for (std::uint32_t c = 0; c < rec.channels; ++c) {
            p = std::max(p, std::fabs(rec.at(f, c)));
        }
    }
    return p;
}

// The returned frame counts from the start of the recording, not from `from`.
std::optional<std::size_t> firstAbove(const Recording &rec, float threshold, std::size_t from)
{
    for (std::size_t f = from; f < rec.frames(); ++f) {
        for (std::uint32_t c = 0; c < rec.channels; ++c) {
            if (std::fabs(rec.at(f, c)) > threshold) {
                return f;
            }
        }
    }
    return std::nullopt;
}

} // namespace pwtest
