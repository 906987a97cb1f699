/*
 * Compares the gain ramp, the level smoothing and the buffer processing of GainDSP with worked
 * values. Table cases go through one helper that wants the exact float of a given expression and a
 * decimal within one ulp. The other tests mostly compare exactly, because a ramp has to land on
 * its target with no remainder. A separate loop ties the gain after a buffer to the gain of that
 * buffer's last frame.
 */
#include "GainDSP.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

// Distance in units of the last place between two finite floats of the same sign.
std::int64_t ulpDistance(float a, float b)
{
    // Neighbouring floats of one sign have bit patterns that differ by one, so the difference of
    // the patterns counts the steps between them. Widening to 64 bits comes first, so the
    // subtraction cannot overflow.
    return std::abs(static_cast<std::int64_t>(std::bit_cast<std::int32_t>(a)) -
                    static_cast<std::int64_t>(std::bit_cast<std::int32_t>(b)));
}

constexpr float r = GainDSP::defaultRampPerFrame;
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// A value from the documented decimal table: the function must return exactly the float expression
// evaluated in the same order, and that must lie within one ulp of the decimal.
struct DecimalCase {
    const char *what;
    float actual;
    float sameExpression;
    float decimal;
};

void expectDecimalCases(const std::vector<DecimalCase> &cases)
{
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Reordered arithmetic can round differently and still lie within one ulp of the decimal;
        // only the exact comparison notices that.
        EXPECT_EQ(c.actual, c.sameExpression);
        EXPECT_LE(ulpDistance(c.actual, c.decimal), 1) << c.actual << " vs " << c.decimal;
    }
}

TEST(GainDSP, DefaultRampIsTheNearestFloatToOneThousandth)
{
    EXPECT_EQ(GainDSP::defaultRampPerFrame, 0.001F);
}

TEST(GainDSP, ClampedGain)
{
    EXPECT_EQ(GainDSP::clampedGain(-0.5F), 0.0F);
    EXPECT_EQ(GainDSP::clampedGain(1.5F), 1.0F);
    EXPECT_EQ(GainDSP::clampedGain(0.25F), 0.25F);
    EXPECT_EQ(GainDSP::clampedGain(0.0F), 0.0F);
    EXPECT_EQ(GainDSP::clampedGain(1.0F), 1.0F);
    EXPECT_EQ(std::signbit(GainDSP::clampedGain(-0.0F)), false) << "a negative zero clamps to +0";
    EXPECT_TRUE(std::isnan(GainDSP::clampedGain(nan)));
    EXPECT_EQ(GainDSP::clampedGain(std::numeric_limits<float>::infinity()), 1.0F);
}

TEST(GainDSP, RisingRampTable)
{
    // Frame k already carries k + 1 steps: frame 0 has 0.001, frame 998 has 0.999, and frame 999
    // makes the thousandth step to 1.
    expectDecimalCases({
        {"gain(0,1,0)", GainDSP::gain(0, 1, 0, r), 0.0F + 1.0F * r, 0.001F},
        {"gain(0,1,998)", GainDSP::gain(0, 1, 998, r), 0.0F + 999.0F * r, 0.999F},
    });
    EXPECT_EQ(GainDSP::gain(0, 1, 999, r), 1.0F) << "reaches the target exactly";
    // The last value, 2 to the power of 40, does not fit in 32 bits, so a narrowed frame number
    // would show here.
    for (const std::int64_t k :
         std::initializer_list<std::int64_t>{1000, 1001, 5000, std::int64_t{1} << 40}) {
        EXPECT_EQ(GainDSP::gain(0, 1, k, r), 1.0F) << "frame " << k;
    }
}

TEST(GainDSP, FallingRampTieGoesToTarget)
{
    // From 1 to 0.5 takes 500 steps. Frame 498 has made 499 of them and stands at 0.501; frame 499
    // makes the last one.
    expectDecimalCases({{"gain(1,0.5,498)", GainDSP::gain(1, 0.5F, 498, r), 1.0F - 499.0F * r, 0.501F}});
    EXPECT_EQ(GainDSP::gain(1, 0.5F, 499, r), 0.5F);
    EXPECT_EQ(GainDSP::gain(1, 0.5F, 10'000, r), 0.5F);
    EXPECT_EQ(GainDSP::gain(1, 0, 999, r), 0.0F);
}

TEST(GainDSP, NegativeFrameAndEqualGainsReturnTheStartOrTarget)
{
    for (float s : {0.0F, 0.3F, 1.0F}) {
        for (float t : {0.0F, 0.7F, 1.0F}) {
            EXPECT_EQ(GainDSP::gain(s, t, -1, r), s);
            EXPECT_EQ(GainDSP::gain(s, t, -100, r), s);
        }
        for (const std::int64_t k : {0, 1, 999, 100000}) {
            EXPECT_EQ(GainDSP::gain(s, s, k, r), s);
        }
    }
    EXPECT_TRUE(std::isnan(GainDSP::gain(0.5F, nan, 3, r))) << "a NaN target is returned as it is";
    EXPECT_EQ(GainDSP::gain(nan, 0.25F, 3, r), 0.25F) << "a NaN start falls through to the target";
}

TEST(GainDSP, AdvancedGainTable)
{
    expectDecimalCases({
        {"advancedGain(1,0,512)", GainDSP::advancedGain(1, 0, 512, r), 1.0F - 512.0F * r, 0.488F},
        {"advancedGain(0.25,1,256)", GainDSP::advancedGain(0.25F, 1, 256, r), 0.25F + 256.0F * r, 0.506F},
    });
    EXPECT_EQ(GainDSP::advancedGain(1, 0, 512, r), 0.487999976F);
    EXPECT_EQ(GainDSP::advancedGain(0.3F, 0.9F, 0, r), 0.3F);
    EXPECT_EQ(GainDSP::advancedGain(0.3F, 0.9F, -5, r), 0.3F);
}

TEST(GainDSP, AdvancedGainIsTheLastFrameOfTheBuffer)
{
    const std::array starts{0.0F, 0.25F, 0.5F, 1.0F};
    const std::array targets{0.0F, 0.4F, 1.0F};
    for (float s : starts) {
        for (float t : targets) {
            // A buffer of n frames ends on frame n - 1, so n = 1 compares with frame 0. The
            // lengths 999 to 1001 lie around the end of a full ramp from 0 to 1.
            for (const std::int64_t n : {1, 2, 256, 512, 999, 1000, 1001, 4096}) {
                EXPECT_EQ(GainDSP::advancedGain(s, t, n, r), GainDSP::gain(s, t, n - 1, r))
                    << s << " -> " << t << " over " << n;
            }
        }
    }
}

TEST(GainDSP, SmoothedPeakTable)
{
    // A louder peak pulls the level 0.42 of the way, a quieter one 0.12: from 0.5 towards 0 that
    // leaves 0.44. A peak of 2 counts as 1, hence 0.42 and not 0.84.
    expectDecimalCases({
        {"smoothedPeak(0.5,0)", GainDSP::smoothedPeak(0.5F, 0), (0.5F - 0.0F) * 0.42F + 0.0F, 0.21F},
        {"smoothedPeak(0,0.5)", GainDSP::smoothedPeak(0, 0.5F), (0.0F - 0.5F) * 0.12F + 0.5F, 0.44F},
        {"smoothedPeak(2,0)", GainDSP::smoothedPeak(2, 0), (1.0F - 0.0F) * 0.42F + 0.0F, 0.42F},
    });
    EXPECT_EQ(GainDSP::smoothedPeak(-1, 0), 0.0F);
    EXPECT_EQ(GainDSP::smoothedPeak(0.3F, 0.3F), 0.3F) << "an equal peak attacks and stays";
    EXPECT_EQ(GainDSP::smoothedPeak(0, 0.00001F), 0.0F) << "below the floor becomes exactly 0";
}

TEST(GainDSP, SilenceReleasesFullScaleToZeroIn91Cycles)
{
    // Silence keeps 0.88 of the level each cycle. After 90 cycles about 0.0000101 is left; the
    // next would leave about 0.0000089, which is under the floor and becomes 0. The limit of 1000
    // ends the loop should the level never get there.
    float level = 1.0F;
    int cycles = 0;
    while (level > 0.0F && cycles < 1000) {
        level = GainDSP::smoothedPeak(0, level);
        ++cycles;
    }
    EXPECT_EQ(cycles, 91);
}

TEST(GainDSP, ProcessEmptyListLeavesGainUnchanged)
{
    float current = 0.7F;
    const auto result = GainDSP::process({}, 0.0F, current, r);
    EXPECT_TRUE(result.samples.empty());
    EXPECT_EQ(result.rawPeak, 0.0F);
    EXPECT_EQ(current, 0.7F);
}

TEST(GainDSP, ProcessRampsAndMeasuresTheRawPeak)
{
    float current = 1.0F;
    // The gains are 0.75 and 0.5, giving 0.5 * 0.75 = 0.375 and -0.8 * 0.5 = -0.4. The raw peak is
    // the largest magnitude before the gain, and current keeps the last gain for the next buffer
    // to start from.
    const auto result = GainDSP::process({0.5F, -0.8F}, 0.0F, current, 0.25F);
    ASSERT_EQ(result.samples.size(), 2U);
    EXPECT_EQ(result.samples[0], 0.375F);
    EXPECT_EQ(result.samples[1], -0.4F);
    EXPECT_EQ(result.rawPeak, 0.8F);
    EXPECT_EQ(current, 0.5F);
}

TEST(GainDSP, ProcessClampsTheTargetButNotTheCurrentGain)
{
    float current = 2.0F; // used as given
    // Were the target taken as 5.0, the gain would rise to 2.25 instead.
    const auto result = GainDSP::process({1.0F}, 5.0F, current, 0.25F);
    EXPECT_EQ(result.samples[0], 1.75F) << "2.0 falls towards the clamped target 1.0";
    EXPECT_EQ(current, 1.75F);
}

} // namespace
