// Test signals and recordings as interleaved float32 WAV files, and the measurements the end-to-end tests
// make on them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace pwtest {

inline constexpr std::uint32_t kRate = 48000;
inline constexpr std::uint32_t kChannels = 2;

struct Recording {
    std::uint32_t rate = 0;
    std::uint32_t channels = 0;
    std::vector<float> samples; // interleaved
    [[nodiscard]] std::size_t frames() const { return channels == 0 ? 0 : samples.size() / channels; }
    [[nodiscard]] float at(std::size_t frame, std::uint32_t channel) const
    {
        return samples[frame * channels + channel];
    }
};

// Writes frames × kChannels samples; sample(frame) gives the value of both channels.
void writeSignal(const std::filesystem::path &path, std::size_t frames,
                 const std::function<float(std::size_t)> &sample);
// Left and right channel each from their own function.
void writeStereo(const std::filesystem::path &path, std::size_t frames,
                 const std::function<float(std::size_t)> &left,
                 const std::function<float(std::size_t)> &right);
void writeSine(const std::filesystem::path &path, double seconds, double frequency, double amplitude);

// Reads a float32 WAV (as pw-record --format f32 writes it). A header whose data size was never
// finalised is read up to the end of the file.
std::optional<Recording> readWav(const std::filesystem::path &path);

// Amplitude of one frequency in channel 0 over [first, first + count) frames (Goertzel).
double toneAmplitude(const Recording &rec, double frequency, std::size_t first, std::size_t count);
// Peak of |x| over both channels in [first, first + count).
float peak(const Recording &rec, std::size_t first, std::size_t count);
// First frame at or after `from` whose |x| exceeds threshold, if any.
std::optional<std::size_t> firstAbove(const Recording &rec, float threshold, std::size_t from = 0);

// A signal whose every sample encodes its own frame index (modulo kIndexPeriod), exactly representable in
// float32, and its decoder.
inline constexpr std::size_t kIndexPeriod = 32768;
float indexSample(std::size_t frame);
std::size_t sampleIndex(float value);

inline std::size_t framesOf(double seconds)
{
    return static_cast<std::size_t>(seconds * kRate);
}

} // namespace pwtest
