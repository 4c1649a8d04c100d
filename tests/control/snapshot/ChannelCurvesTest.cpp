/*
 * Pins the curves that turn raw channel values into rendering parameters, at 0, either side of the
 * neutral middle, full scale and a value above full scale. Each DMX personality gives an intensity
 * divisor, a full scale for other channels, and half and centre values. intensity16bit keeps the
 * 8-bit scales for everything except intensity. Float curves are compared exactly and double
 * curves within 1e-12, and rotation is also checked for the sign of zero.
 */
#include "control/snapshot/ChannelCurves.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace kel::control {
namespace {

constexpr double kPi = std::numbers::pi;
// Tight enough that the double curves must match to rounding, not just roughly.
constexpr double kTolerance = 1e-12;

struct FloatPoint {
    std::uint32_t value;
    float expected;
};

struct DoublePoint {
    std::uint32_t value;
    double expected;
};

TEST(ChannelCurvesTest, PersonalityScales)
{
    const auto check = [](remote::DMXPersonality personality, std::uint32_t i, std::uint32_t m, std::uint32_t h,
                          std::uint32_t c) {
        const PersonalityScales scales = personalityScales(personality);
        EXPECT_EQ(scales.intensityDivisor, i);
        EXPECT_EQ(scales.fullScale, m);
        EXPECT_EQ(scales.half, h);
        EXPECT_EQ(scales.centre, c);
    };
    // Half and centre straddle the middle: 127 and 128 for 255, 32767 and 32768 for 65535.
    check(remote::DMXPersonality::standard8bit, 255, 255, 127, 128);
    check(remote::DMXPersonality::intensity16bit, 65535, 255, 127, 128);
    check(remote::DMXPersonality::extended16bit, 65535, 65535, 32767, 32768);
}

// The float curves are compared bit for bit: the neutral values are exact.
TEST(ChannelCurvesTest, PlaybackRate)
{
    // Below the middle it is value/126 (63 gives 0.5, 127 gives 127/126), and from 128 up it is 1
    // + (value − 127)/128 (255 gives 2.0); 300 extrapolates unclamped.
    const FloatPoint points[] = {
        {0, 0.0f},           {1, 0.007936508f},  {63, 0.5f},         {64, 0.50793654f},
        {126, 1.0f},         {127, 1.0079365f},  {128, 1.0078125f},  {192, 1.5078125f},
        {254, 1.9921875f},   {255, 2.0f},        {300, 2.3515625f},
    };
    for (const auto& p : points)
        EXPECT_EQ(playbackRateForChannelValue(p.value, 255), p.expected) << "value " << p.value;
}

TEST(ChannelCurvesTest, SaturationAndContrast)
{
    // Below, (value − 1)/126, so 1 still gives 0 and 64 gives 0.5; 127 and 128 are both exactly 1;
    // above, 1 + (value − 128)/127, so 200 gives 1 + 72/127.
    const FloatPoint points[] = {
        {0, 0.0f},  {1, 0.0f},          {2, 0.007936508f}, {64, 0.5f},          {126, 0.99206346f},
        {127, 1.0f}, {128, 1.0f},       {129, 1.007874f},  {200, 1.5669291f},   {255, 2.0f},
        {300, 2.3543305f},
    };
    for (const auto& p : points)
        EXPECT_EQ(toneForChannelValue(p.value), p.expected) << "value " << p.value;
}

TEST(ChannelCurvesTest, HueAngle)
{
    // Linear at value/255 of a full turn, so 255 is 2π and 300 goes past it.
    const FloatPoint points[] = {
        {0, 0.0f}, {1, 0.024639942f}, {128, 3.1539125f}, {255, 6.2831855f}, {300, 7.3919826f},
    };
    for (const auto& p : points)
        EXPECT_EQ(hueAngleForChannelValue(p.value), p.expected) << "value " << p.value;
}

TEST(ChannelCurvesTest, Position)
{
    // 0 maps to centre rather than below −1; from 1 the lower half is (value − 127)/126 and the
    // upper half (value − 128)/127, with 127 and 128 both at 0.
    const DoublePoint eightBit[] = {
        {0, 0.0},           {1, -1.0},          {64, -0.5},         {126, -1.0 / 126}, {127, 0.0},
        {128, 0.0},         {129, 1.0 / 127},   {191, 63.0 / 127},  {255, 1.0},        {300, 172.0 / 127},
    };
    for (const auto& p : eightBit)
        EXPECT_NEAR(positionForChannelValue(p.value, 255), p.expected, kTolerance) << "value " << p.value;
    const DoublePoint sixteenBit[] = {
        {0, 0.0}, {1, -1.0}, {32767, 0.0}, {32768, 0.0}, {32769, 1.0 / 32767}, {65535, 1.0},
    };
    for (const auto& p : sixteenBit)
        EXPECT_NEAR(positionForChannelValue(p.value, 65535), p.expected, kTolerance) << "value " << p.value;
}

TEST(ChannelCurvesTest, RotationWithTheSignOfZero)
{
    struct Point {
        std::uint32_t value;
        std::uint32_t fullScale;
        double expected;
    };
    // From π at 0 down to +0 at 127, then from −0 at 128 to −π at full scale; EXPECT_NEAR cannot
    // tell −0 from +0, hence the signbit check.
    const Point points[] = {
        {0, 255, kPi},          {1, 255, 126 * kPi / 127}, {127, 255, 0.0},   {128, 255, -0.0},
        {129, 255, -kPi / 127}, {255, 255, -kPi},          {300, 255, -172 * kPi / 127},
        {0, 65535, kPi},        {32767, 65535, 0.0},       {32768, 65535, -0.0}, {65535, 65535, -kPi},
    };
    for (const auto& p : points) {
        const double rotation = rotationForChannelValue(p.value, p.fullScale);
        EXPECT_NEAR(rotation, p.expected, kTolerance) << "value " << p.value << " of " << p.fullScale;
        EXPECT_EQ(std::signbit(rotation), std::signbit(p.expected)) << "value " << p.value << " of " << p.fullScale;
    }
}

TEST(ChannelCurvesTest, Scale)
{
    // From 1 up, 0.01 + (value − 1)·1.99/(fullScale − 1): 128 of 255 gives 0.01 + 127·1.99/254 =
    // 1.005; 0 stays at the 0.01 floor and 300 extrapolates.
    const DoublePoint eightBit[] = {
        {0, 0.01}, {1, 0.01}, {128, 1.005}, {255, 2.0}, {300, 2.35255905511811},
    };
    for (const auto& p : eightBit)
        EXPECT_NEAR(scaleForChannelValue(p.value, 255), p.expected, kTolerance) << "value " << p.value;
    const DoublePoint sixteenBit[] = {
        {0, 0.01}, {128, 0.013856471449934385}, {32768, 1.005}, {65535, 2.0},
    };
    for (const auto& p : sixteenBit)
        EXPECT_NEAR(scaleForChannelValue(p.value, 65535), p.expected, kTolerance) << "value " << p.value;
}

TEST(ChannelCurvesTest, BlendModeBands)
{
    struct Point {
        std::uint32_t value;
        LayerBlendMode expected;
    };
    // Bands of 16: value/16 picks one of the fourteen modes, from normal at 0–15 to subtract at
    // 208–223, and 224 and above fall back to normal.
    const Point points[] = {
        {0, LayerBlendMode::normal},       {15, LayerBlendMode::normal},      {16, LayerBlendMode::darken},
        {31, LayerBlendMode::darken},      {32, LayerBlendMode::multiply},    {48, LayerBlendMode::colorBurn},
        {64, LayerBlendMode::linearBurn},  {80, LayerBlendMode::lighten},     {96, LayerBlendMode::screen},
        {112, LayerBlendMode::overlay},    {128, LayerBlendMode::softLight},  {144, LayerBlendMode::hardLight},
        {160, LayerBlendMode::vividLight}, {176, LayerBlendMode::difference}, {192, LayerBlendMode::exclusion},
        {208, LayerBlendMode::subtract},   {223, LayerBlendMode::subtract},   {224, LayerBlendMode::normal},
        {255, LayerBlendMode::normal},
    };
    for (const auto& p : points)
        EXPECT_EQ(blendModeForChannelValue(p.value), p.expected) << "value " << p.value;
}

TEST(ChannelCurvesTest, BlurAndCrops)
{
    // Blur is 40 × value/fullScale and crop 0.4 × value/fullScale, unclamped, so 65535 read
    // against 255 gives 40 × 257 = 10280.
    EXPECT_NEAR(blurRadiusForChannelValue(255, 255), 40.0, kTolerance);
    EXPECT_NEAR(blurRadiusForChannelValue(128, 255), 20.07843137254902, kTolerance);
    EXPECT_NEAR(blurRadiusForChannelValue(65535, 255), 10280.0, kTolerance);
    EXPECT_NEAR(blurRadiusForChannelValue(65535, 65535), 40.0, kTolerance);
    EXPECT_NEAR(blurRadiusForChannelValue(32768, 65535), 20.000305180437934, kTolerance);
    EXPECT_NEAR(blurRadiusForChannelValue(255, 65535), 0.1556420233463035, kTolerance);
    EXPECT_NEAR(cropForChannelValue(255, 255), 0.4, kTolerance);
    EXPECT_NEAR(cropForChannelValue(65535, 65535), 0.4, kTolerance);
    EXPECT_NEAR(cropForChannelValue(255, 65535), 0.0015564202334630351, kTolerance);
}

}  // namespace
}  // namespace kel::control
