// The render callback against a plain per-sample reference of the same rules, on buffers long enough for
// its vector paths: any layout, ramps that end inside a run of frames, steady gains, NaN and negative
// samples, the peak anywhere in a buffer. Output samples, the advanced gain and the level must be equal
// to the bit.
#include "BufferFixture.h"
#include "GainDSP.h"
#include "TapRender.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

// What one render call must leave behind: the samples of each output buffer, the gain the next
// cycle starts from and the smoothed level.
struct Result {
    std::vector<std::vector<float>> outputs;
    float currentGain = 0.0F;
    float level = 0.0F;
};

// One channel inside an interleaved buffer: frame k is data[k * stride]. It only points into the
// inputs, which must outlive it.
struct Channel {
    const float *data = nullptr;
    std::uint64_t stride = 1;
    std::uint64_t frames = 0;
};

// The rules written out one sample at a time.
Result reference(const std::vector<TestBuffer> &inputs, std::vector<TestBuffer> outputs, float target,
                 float current, float previous)
{
    float peak = 0.0F;
    std::vector<Channel> sources;
    for (const TestBuffer &buffer : inputs) {
        if (buffer.null) {
            continue;
        }
        // The peak runs over every float of a buffer, including floats past its last whole frame
        // and channels that become no source. A NaN fails the comparison and so leaves the peak as
        // it was.
        for (const float sample : buffer.samples) {
            if (peak <= std::fabs(sample)) {
                peak = std::fabs(sample);
            }
        }
        const std::uint64_t channels = buffer.channels == 0 ? 1 : buffer.channels;
        const std::uint64_t frames = buffer.samples.size() / channels;
        // At most two channels become sources, taken in buffer order: a six-channel input gives
        // its channels 0 and 1, three mono inputs give the first two. A buffer without a whole
        // frame still takes one slot, as a source of zero frames.
        for (std::uint64_t c = 0; c < channels && sources.size() < 2 && (c == 0 || frames > 0); ++c) {
            sources.push_back({buffer.samples.data() + c, channels, frames});
        }
    }
    std::uint64_t longest = 0;
    std::uint64_t channelIndex = 0;
    for (TestBuffer &buffer : outputs) {
        if (buffer.null) {
            continue;
        }
        const std::uint64_t channels = buffer.channels == 0 ? 1 : buffer.channels;
        const std::uint64_t frames = buffer.samples.size() / channels;
        longest = std::max(longest, frames);
        // channelIndex runs on across buffers, and null outputs do not advance it. With two
        // sources and outputs of 1 and 2 channels, the mono buffer takes source 0 and the stereo
        // buffer sources 1 and 0.
        for (std::uint64_t c = 0; c < channels; ++c, ++channelIndex) {
            for (std::uint64_t k = 0; k < frames; ++k) {
                float &out = buffer.samples[k * channels + c];
                if (sources.empty()) {
                    out = 0.0F;
                    continue;
                }
                const Channel &source = sources[sources.size() == 2 ? channelIndex % 2 : 0];
                // The gain depends on the cycle's starting gain and the frame number, so all
                // channels share one ramp. Past the source's end the result is a literal positive
                // zero; the test compares bits and would tell it from -0.0.
                out = k < source.frames ? GainDSP::gain(current, target, static_cast<std::int64_t>(k),
                                                        GainDSP::defaultRampPerFrame) *
                                              source.data[k * source.stride]
                                        : 0.0F;
            }
        }
    }
    Result result;
    // The ramp moves on by the longest output, not by the input; without a source it stands still.
    result.currentGain = sources.empty()
                             ? current
                             : GainDSP::advancedGain(current, target, static_cast<std::int64_t>(longest),
                                                     GainDSP::defaultRampPerFrame);
    result.level = GainDSP::smoothedPeak(peak, previous);
    for (TestBuffer &buffer : outputs) {
        result.outputs.push_back(buffer.samples);
    }
    return result;
}

struct LayoutCase {
    std::string name;
    std::vector<std::uint32_t> inputChannels;
    std::vector<std::uint32_t> outputChannels;
};

// A starting gain and its target. At 0.001 per frame, 0.1 to 0.0 takes about 100 frames, 0.2 to
// 0.9 about 700 and 1.0 to 0.0 about 1000, so the last two finish only in the 1024-frame length.
struct GainCase {
    std::string name;
    float current;
    float target;
};

TEST(RenderReference, EveryLayoutLengthAndGainMatchesThePerSampleRules)
{
    const std::vector<LayoutCase> layouts{
        {"MonoToStereo", {1}, {2}},
        {"StereoToStereo", {2}, {2}},
        {"TwoMonoToStereo", {1, 1}, {2}},
        {"StereoToTwoMono", {2}, {1, 1}},
        {"SurroundToStereo", {6}, {2}},
        {"StereoToSurround", {2}, {6}},
        {"StereoToMonoAndStereo", {2}, {1, 2}},
        {"ThreeMonoToStereo", {1, 1, 1}, {2}},
    };
    const std::vector<GainCase> gains{
        {"Steady", 0.8F, 0.8F},
        {"Muted", 0.0F, 0.0F},
        {"FallEndsInTheFirstRun", 0.1F, 0.0F},
        {"RiseEndsInALaterRun", 0.2F, 0.9F},
        {"RampLongerThanTheCycle", 1.0F, 0.0F},
    };
    // Odd lengths get five more output frames, so 7 input frames go into 12 and the last five must
    // be padded; even lengths match exactly.
    const std::vector<std::uint32_t> lengths{1, 7, 8, 9, 255, 256, 257, 513, 1024};
    std::mt19937 random(20261216);
    std::uniform_real_distribution<float> sample(-1.0F, 1.0F);
    for (const LayoutCase &layout : layouts) {
        for (const GainCase &gain : gains) {
            for (const std::uint32_t frames : lengths) {
                // Outputs as long as the input, or longer (padded with zeros).
                const std::uint32_t outputFrames = frames + (frames % 2 == 1 ? 5 : 0);
                SCOPED_TRACE(layout.name + " " + gain.name + " " + std::to_string(frames) + " frames into " +
                             std::to_string(outputFrames));
                std::vector<TestBuffer> inputs;
                for (const std::uint32_t channels : layout.inputChannels) {
                    TestBuffer buffer = filledBuffer(channels, frames, 0.0F);
                    for (float &s : buffer.samples) {
                        s = sample(random);
                    }
                    inputs.push_back(buffer);
                }
                // The loudest sample in a different place each time, a NaN and an overload beside it.
                std::vector<float> &first = inputs.front().samples;
                first[random() % first.size()] = -0.999F;
                first[random() % first.size()] = std::nanf("");
                if (first.size() > 2) {
                    inputs.back().samples[inputs.back().samples.size() - 1] = 1.5F;
                }
                std::vector<TestBuffer> outputs;
                for (const std::uint32_t channels : layout.outputChannels) {
                    // With NaN as the prefill, a sample that render leaves unwritten differs from
                    // any finite value expected there.
                    outputs.push_back(filledBuffer(channels, outputFrames, std::nanf("")));
                }
                // Runs before render, which overwrites the outputs; the reference works on its own
                // copy of them.
                const Result expected = reference(inputs, outputs, gain.target, gain.current, 0.25F);

                BufferListView in(inputs);
                BufferListView out(outputs);
                float current = gain.current;
                const float level = TapRender::render(in.list(), out.list(), gain.target, current, 0.25F);

                EXPECT_EQ(std::bit_cast<std::uint32_t>(level), std::bit_cast<std::uint32_t>(expected.level));
                EXPECT_EQ(std::bit_cast<std::uint32_t>(current),
                          std::bit_cast<std::uint32_t>(expected.currentGain));
                for (std::size_t b = 0; b < outputs.size(); ++b) {
                    for (std::size_t i = 0; i < outputs[b].samples.size(); ++i) {
                        // Bits are compared because NaN is unequal to itself and 0.0 equals -0.0.
                        // The assertion ends the whole test at the first difference.
                        ASSERT_EQ(std::bit_cast<std::uint32_t>(outputs[b].samples[i]),
                                  std::bit_cast<std::uint32_t>(expected.outputs[b][i]))
                            << "buffer " << b << " sample " << i;
                    }
                }
            }
        }
    }
}

} // namespace
