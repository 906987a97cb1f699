// The render callback on hand-made buffer lists: channel mapping across buffers, padding, silence, the
// gain ramp over cycles and the level of the input before the gain.
#include "TapRender.h"
#include "BufferFixture.h"
#include "GainDSP.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// One buffer to build. The defaults let a case write {1} for mono with 8 frames; {1, 8, true} is
// the same buffer marked null.
struct Layout {
    std::uint32_t channels = 1;
    std::uint32_t frames = 8;
    bool null = false;
};

// Zero-based position of an input channel. The buffer number counts null buffers too, so with a
// null first input the sources are {1, 0} and {2, 0}.
struct Origin {
    std::uint32_t buffer;
    std::uint32_t channel;
};

struct MappingCase {
    std::string name;
    std::vector<Layout> inputs;
    std::vector<Layout> outputs;
    std::vector<std::vector<Origin>> expected; // per output buffer, per channel: the input channel it carries
};

std::vector<TestBuffer> makeInputs(const std::vector<Layout> &layouts)
{
    std::vector<TestBuffer> buffers;
    for (std::uint32_t b = 0; b < layouts.size(); ++b) {
        TestBuffer buffer = taggedBuffer(b, layouts[b].channels, layouts[b].frames);
        buffer.null = layouts[b].null;
        buffers.push_back(buffer);
    }
    return buffers;
}

std::vector<TestBuffer> makeOutputs(const std::vector<Layout> &layouts)
{
    std::vector<TestBuffer> buffers;
    for (const auto &layout : layouts) {
        // NaN equals nothing, so a sample that render leaves unwritten fails the later EXPECT_EQ.
        TestBuffer buffer = filledBuffer(layout.channels, layout.frames, std::nanf(""));
        buffer.null = layout.null;
        buffers.push_back(buffer);
    }
    return buffers;
}

class ChannelMapping : public testing::TestWithParam<MappingCase> {};

TEST_P(ChannelMapping, EveryOutputChannelCarriesItsSourceAtUnityGain)
{
    const MappingCase &c = GetParam();
    auto inputs = makeInputs(c.inputs);
    auto outputs = makeOutputs(c.outputs);
    BufferListView in(inputs);
    BufferListView out(outputs);
    // Starting gain and target are both 1, so there is no ramp and samples must arrive exactly as
    // they were.
    float current = 1.0F;
    TapRender::render(in.list(), out.list(), 1.0F, current, 0.0F);

    ASSERT_EQ(outputs.size(), c.expected.size());
    for (std::size_t o = 0; o < outputs.size(); ++o) {
        // A null output is not checked; its entry in expected is an empty list that keeps the
        // indexes aligned.
        if (outputs[o].null) {
            continue;
        }
        const std::uint32_t channels = outputs[o].channels == 0 ? 1 : outputs[o].channels;
        ASSERT_EQ(c.expected[o].size(), channels) << "output " << o;
        for (std::uint32_t i = 0; i < channels; ++i) {
            const Origin origin = c.expected[o][i];
            const TestBuffer &source = inputs[origin.buffer];
            const std::uint32_t stride = source.channels == 0 ? 1 : source.channels;
            for (std::uint32_t k = 0; k < c.outputs[o].frames; ++k) {
                // Both sides are interleaved with their own stride. For stereo into four channels,
                // frame 1 of output channel 2 is sample 1 * 4 + 2 = 6 and must equal input sample
                // 1 * 2 + 0 = 2.
                EXPECT_EQ(outputs[o].samples[k * channels + i], source.samples[k * stride + origin.channel])
                    << "output " << o << " channel " << i << " frame " << k;
            }
        }
    }
}

// The first two usable input channels are the sources, and output channels take them in turn by a
// count that runs across buffers. So in ChannelsCountAcrossBuffers the three-channel buffer gets
// source channels 0, 1, 0, and the mono buffer, as channel 3, gets 1. A single source feeds every
// output channel. A null output does not move the count, and a channel count of 0 is treated as 1.
INSTANTIATE_TEST_SUITE_P(
    Render, ChannelMapping,
    testing::Values(
        MappingCase{"MonoInStereoOut", {{1}}, {{2}}, {{{0, 0}, {0, 0}}}},
        MappingCase{"StereoInStereoOut", {{2}}, {{2}}, {{{0, 0}, {0, 1}}}},
        MappingCase{"TwoMonoInStereoOut", {{1}, {1}}, {{2}}, {{{0, 0}, {1, 0}}}},
        MappingCase{"StereoInTwoMonoOut", {{2}}, {{1}, {1}}, {{{0, 0}}, {{0, 1}}}},
        MappingCase{"StereoInFourChannelsOut", {{2}}, {{4}}, {{{0, 0}, {0, 1}, {0, 0}, {0, 1}}}},
        MappingCase{"ThirdInputIsNoSource", {{1}, {1}, {1}}, {{4}}, {{{0, 0}, {1, 0}, {0, 0}, {1, 0}}}},
        MappingCase{"NullInputIsSkipped", {{1, 8, true}, {1}, {1}}, {{2}}, {{{1, 0}, {2, 0}}}},
        MappingCase{
            "NullOutputDoesNotCountChannels", {{2}}, {{1}, {1, 8, true}, {1}}, {{{0, 0}}, {}, {{0, 1}}}},
        MappingCase{"ChannelCountZeroIsOne", {{0}}, {{0}, {0}}, {{{0, 0}}, {{0, 0}}}},
        MappingCase{"StereoAfterMonoGivesItsFirstChannel", {{1}, {2}}, {{2}}, {{{0, 0}, {1, 0}}}},
        MappingCase{"SingleSourceFeedsEveryChannel", {{1}}, {{1}, {1}, {1}}, {{{0, 0}}, {{0, 0}}, {{0, 0}}}},
        MappingCase{"ChannelsCountAcrossBuffers", {{2}}, {{3}, {1}}, {{{0, 0}, {0, 1}, {0, 0}}, {{0, 1}}}}),
    [](const testing::TestParamInfo<MappingCase> &info) { return info.param.name; });

TEST(Render, ShorterSourceIsPaddedWithZerosAndLongerOneIsCut)
{
    std::vector<TestBuffer> inputs{filledBuffer(1, 256, 0.5F)};
    std::vector<TestBuffer> outputs{filledBuffer(2, 512, std::nanf(""))};
    BufferListView in(inputs);
    BufferListView out(outputs);
    float current = 1.0F;
    TapRender::render(in.list(), out.list(), 1.0F, current, 0.0F);
    for (std::size_t k = 0; k < 512; ++k) {
        // Frames 0 to 255 carry the input; the rest must be written as zeros, not left as NaN.
        const float expected = k < 256 ? 0.5F : 0.0F;
        EXPECT_EQ(outputs[0].samples[2 * k], expected) << k;
        EXPECT_EQ(outputs[0].samples[2 * k + 1], expected) << k;
    }

    // 512 input frames into a 256-frame output: nothing is written past it (ASan would see it).
    std::vector<TestBuffer> longInputs{filledBuffer(2, 512, 0.25F)};
    std::vector<TestBuffer> shortOutputs{filledBuffer(2, 256, std::nanf(""))};
    BufferListView longIn(longInputs);
    BufferListView shortOut(shortOutputs);
    TapRender::render(longIn.list(), shortOut.list(), 1.0F, current, 0.0F);
    for (const float x : shortOutputs[0].samples) {
        EXPECT_EQ(x, 0.25F);
    }
}

TEST(Render, TrailingBytesThatDoNotFillAFrameAreLeftAlone)
{
    std::vector<TestBuffer> inputs{filledBuffer(2, 4, 0.5F)};
    std::vector<TestBuffer> outputs{{2, std::vector<float>(9, -7.0F)}}; // 4 frames and one stray float
    BufferListView in(inputs);
    BufferListView out(outputs);
    float current = 1.0F;
    TapRender::render(in.list(), out.list(), 1.0F, current, 0.0F);
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(outputs[0].samples[i], 0.5F);
    }
    // Nine floats at two channels make 9 / 2 = 4 frames, samples 0 to 7, so the ninth belongs to
    // no frame. With a source present it keeps its value, unlike in the silent case below, where
    // the whole buffer is cleared.
    EXPECT_EQ(outputs[0].samples[8], -7.0F);
}

TEST(Render, WithoutInputEveryOutputIsSilentTheGainStaysAndTheLevelFalls)
{
    std::vector<TestBuffer> inputs{{1, {0.9F, 0.9F}, true}};
    std::vector<TestBuffer> outputs{
        {2, std::vector<float>(9, -7.0F)}, {1, {}, true}, filledBuffer(1, 3, -7.0F)};
    BufferListView in(inputs);
    BufferListView out(outputs);
    float current = 0.3F;
    float level = 1.0F;
    int cycles = 0;
    // Each returned level is fed back as the next previous one; the limit of 1000 keeps a level
    // that does not reach 0 from hanging the test.
    while (level > 0.0F && cycles < 1000) {
        level = TapRender::render(in.list(), out.list(), 1.0F, current, level);
        ++cycles;
    }
    // With no peak, a cycle keeps 0.88 of the level, as 0.5 to 0.44 in the Peak cases. Multiplying
    // alone would not give zero here: after 90 cycles about 0.0000101 is left, and the next value,
    // about 0.0000089, is small enough to be cut to 0.
    EXPECT_EQ(cycles, 91);
    EXPECT_EQ(current, 0.3F);
    for (const float x : outputs[0].samples) { // the whole byte size, the stray float included
        // The bit pattern also rules out -0.0, which would pass an ordinary comparison with 0.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(x), 0U);
    }
    for (const float x : outputs[2].samples) {
        EXPECT_EQ(std::bit_cast<std::uint32_t>(x), 0U);
    }

    // An empty list, and a list whose buffer array is missing, are the same.
    hal::AudioBufferList none{3, nullptr};
    EXPECT_EQ(TapRender::render(none, out.list(), 1.0F, current, 0.5F), GainDSP::smoothedPeak(0.0F, 0.5F));
    EXPECT_EQ(current, 0.3F);
}

TEST(Render, GainRampsFromTheCyclesStartingGainOnEveryChannel)
{
    std::vector<TestBuffer> inputs{filledBuffer(1, 512, 1.0F)};
    std::vector<TestBuffer> outputs{filledBuffer(2, 512, 0.0F)};
    BufferListView in(inputs);
    BufferListView out(outputs);
    float current = 1.0F;

    TapRender::render(in.list(), out.list(), 0.0F, current, 0.0F);
    for (std::size_t k = 0; k < 512; ++k) {
        // Frame k already has k + 1 steps applied, so the first is 0.999 and not 1. The comparison
        // is exact: rewriting the expression, for instance as a running subtraction, could round
        // differently and fail.
        const float expected = 1.0F - static_cast<float>(k + 1) * 0.001F;
        EXPECT_EQ(outputs[0].samples[2 * k], expected) << k;
        EXPECT_EQ(outputs[0].samples[2 * k + 1], expected) << k;
    }
    EXPECT_FLOAT_EQ(current, 0.488F);

    // The second cycle continues from there; the gain reaches 0 in the 1000th frame of the ramp.
    TapRender::render(in.list(), out.list(), 0.0F, current, 0.0F);
    // Index k in this cycle is ramp frame 512 + k + 1, so 486 is frame 999 and 487 is frame 1000.
    EXPECT_GT(outputs[0].samples[std::size_t{2} * 486], 0.0F); // frame 999 of the ramp
    EXPECT_EQ(outputs[0].samples[std::size_t{2} * 487], 0.0F); // frame 1000
    EXPECT_EQ(outputs[0].samples[2 * 511 + 1], 0.0F);
    EXPECT_EQ(current, 0.0F);
}

TEST(Render, GainAdvancesByTheLongestOutputAndNotWithoutOne)
{
    std::vector<TestBuffer> inputs{filledBuffer(1, 512, 1.0F)};
    std::vector<TestBuffer> outputs{filledBuffer(1, 100, 0.0F), filledBuffer(1, 300, 0.0F)};
    BufferListView in(inputs);
    BufferListView out(outputs);
    float current = 1.0F;
    TapRender::render(in.list(), out.list(), 0.0F, current, 0.0F);
    // The outputs have 100 and 300 frames, and the longer one counts: 1 - 300 * 0.001 = 0.7. The
    // 512 input frames play no part.
    EXPECT_FLOAT_EQ(current, 0.7F);

    std::vector<TestBuffer> nullOutputs{{2, std::vector<float>(8), true}};
    BufferListView noOut(nullOutputs);
    current = 1.0F;
    const float level = TapRender::render(in.list(), noOut.list(), 0.0F, current, 0.0F);
    EXPECT_EQ(current, 1.0F);
    EXPECT_FLOAT_EQ(level, 0.42F); // the input was still measured
}

struct PeakCase {
    std::string name;
    std::vector<TestBuffer> inputs;
    float previous;
    float expected;
};

class Peak : public testing::TestWithParam<PeakCase> {};

TEST_P(Peak, IsTheSmoothedRawPeakOfEveryInputFloatBeforeTheGain)
{
    PeakCase c = GetParam();
    // Taken before the render, to show afterwards that it did not write to its inputs.
    const auto before = c.inputs;
    std::vector<TestBuffer> outputs{filledBuffer(2, 16, 0.0F)};
    BufferListView in(c.inputs);
    BufferListView out(outputs);
    float current = 0.0F; // muted: the level is measured before the gain
    EXPECT_FLOAT_EQ(TapRender::render(in.list(), out.list(), 0.0F, current, c.previous), c.expected);
    for (std::size_t b = 0; b < before.size(); ++b) {
        EXPECT_EQ(c.inputs[b].samples, before[b].samples) << "inputs stay unchanged";
    }
}

// A rise covers 0.42 of the distance: from 0, a peak of 0.5 gives 0.21, and 1.5 is limited to 1
// and gives 0.42. A fall to silence keeps 0.88, so 0.5 gives 0.44. If the null buffer counted, its
// 0.9 would give 0.378 instead of 0.21. In the last case three floats at two channels make one
// frame, yet the third still sets the peak.
INSTANTIATE_TEST_SUITE_P(
    Render, Peak,
    testing::Values(PeakCase{"HalfFromSilence", {filledBuffer(1, 8, 0.5F)}, 0.0F, 0.21F},
                    PeakCase{
                        "NegativeSampleCountsByMagnitude", {{1, {0.1F, -0.9F, 0.2F}}}, 0.0F, 0.9F * 0.42F},
                    PeakCase{"AboveOneCountsAsOne", {{1, {1.5F}}}, 0.0F, 0.42F},
                    PeakCase{"FallsByTheReleaseRule", {filledBuffer(1, 8, 0.0F)}, 0.5F, 0.44F},
                    PeakCase{"ThirdBufferCounts", {{1, {0.1F}}, {1, {0.1F}}, {1, {0.5F}}}, 0.0F, 0.21F},
                    PeakCase{"NullBufferDoesNotCount", {{1, {0.9F}, true}, {1, {0.5F}}}, 0.0F, 0.21F},
                    PeakCase{"FloatBeyondTheLastFrameCounts", {{2, {0.1F, 0.1F, 0.5F}}}, 0.0F, 0.21F}),
    [](const testing::TestParamInfo<PeakCase> &info) { return info.param.name; });

TEST(Render, BufferOfFewerThanFourBytesIsASourceWithoutFrames)
{
    // The 3 sets the byte size, too small for one float. The buffer still takes the first source
    // slot, so even output samples are silent and the tagged buffer feeds the odd ones; were it
    // skipped, the tagged buffer would be the single source of both channels.
    std::vector<TestBuffer> inputs{{1, {0.9F}, false, 3U}, taggedBuffer(1, 1, 8)};
    std::vector<TestBuffer> outputs{filledBuffer(2, 8, std::nanf(""))};
    BufferListView in(inputs);
    BufferListView out(outputs);
    float current = 1.0F;
    const float level = TapRender::render(in.list(), out.list(), 1.0F, current, 0.0F);
    for (std::size_t k = 0; k < 8; ++k) {
        EXPECT_EQ(outputs[0].samples[2 * k], 0.0F) << "A has no frames";
        EXPECT_EQ(outputs[0].samples[2 * k + 1], inputs[1].samples[k]) << "B is the second buffer";
    }
    EXPECT_FLOAT_EQ(level, GainDSP::smoothedPeak(inputs[1].samples[7], 0.0F))
        << "the short buffer adds no peak";
}

TEST(Render, CycleOnTheCellsLoadsRendersAndStoresBack)
{
    TapRender::Cells cells{ZelgroveMixerAtomicFloatCreate(0.0F), ZelgroveMixerAtomicFloatCreate(1.0F),
                           ZelgroveMixerAtomicFloatCreate(0.5F)};
    std::vector<TestBuffer> inputs{filledBuffer(2, 512, 1.0F)};
    std::vector<TestBuffer> outputs{filledBuffer(2, 512, 0.0F)};
    BufferListView in(inputs);
    BufferListView out(outputs);
    // The block works on these cells at each call, so they must stay alive until its last one.
    const hal::IOBlock block = TapRender::makeIOBlock(cells);
    block(in.list(), out.list());
    EXPECT_FLOAT_EQ(ZelgroveMixerAtomicFloatLoad(cells.currentGain), 0.488F);
    EXPECT_FLOAT_EQ(ZelgroveMixerAtomicFloatLoad(cells.level), GainDSP::smoothedPeak(1.0F, 0.5F));
    EXPECT_EQ(ZelgroveMixerAtomicFloatLoad(cells.targetGain), 0.0F) << "the target is only read";
    EXPECT_EQ(outputs[0].samples[0], 0.999F);

    // A new target takes effect at the next cycle, from where the last one ended.
    ZelgroveMixerAtomicFloatStore(cells.targetGain, 1.0F);
    block(in.list(), out.list());
    EXPECT_FLOAT_EQ(outputs[0].samples[0], 0.489F);
    // Each created cell is destroyed by hand. The checks above are EXPECTs, which carry on after a
    // failure, so these lines are still reached.
    ZelgroveMixerAtomicFloatDestroy(cells.targetGain);
    ZelgroveMixerAtomicFloatDestroy(cells.currentGain);
    ZelgroveMixerAtomicFloatDestroy(cells.level);
}

} // namespace
