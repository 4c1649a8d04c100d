/*
 * Golden values for the image filters. Each case builds an Image recipe, renders it through the
 * fixture's read() and compares premultiplied RGBA with hand-computed anchors. Flat colours are
 * cropped to a 4 × 4 block and sampled at its centre, so edge sampling plays no part. The blur
 * cases compare alpha profiles against a CPU Gaussian. NaN or infinite parameters are expected to
 * give an empty image (isNone()).
 */
#include "support/GlTestFixture.h"

#include <cmath>
#include <numbers>

namespace kel::gfx {
namespace {

using test::expectColorNear;
using RGBA = std::array<double, 4>;

class FilterGoldenTest : public test::GlTestFixture {
protected:
    // The filter's result on a flat colour, read at the centre of a 4 × 4
    // block.
    std::array<float, 4> flat(const Image& image) { return read(image, {0, 0, 4, 4}).at(2, 2); }
    // A flat colour, taken as already premultiplied, cropped to the same 4 × 4 block that flat()
    // samples.
    static Image colour(RGBA c)
    {
        return Image::constantColor({float(c[0]), float(c[1]), float(c[2]), float(c[3])}).cropped({0, 0, 4, 4});
    }
    // Premultiplies by alpha, so grey(0.4, 0.5) is (0.2, 0.2, 0.2, 0.5).
    static Image grey(double value, double alpha = 1)
    {
        return colour({value * alpha, value * alpha, value * alpha, alpha});
    }
};

TEST_F(FilterGoldenTest, BlendModesMatchTheAnchors)
{
    // Expected grey per blend mode for two pairs; in grey(x).blended(mode, grey(y)), x is the
    // source S and y the backdrop B.
    struct Row {
        BlendMode mode;
        double first;   // B 0.25, S 0.75
        double second;  // B 0.75, S 0.4
    };
    // For example, multiply gives 0.25 × 0.75 = 0.1875, and screen gives 0.75 + 0.4 − 0.75 × 0.4 =
    // 0.85.
    const Row rows[] = {
        {BlendMode::normal, 0.75, 0.4},       {BlendMode::darken, 0.25, 0.4},
        {BlendMode::multiply, 0.1875, 0.3},   {BlendMode::colorBurn, 0, 0.375},
        {BlendMode::linearBurn, 0, 0.15},     {BlendMode::lighten, 0.75, 0.75},
        {BlendMode::screen, 0.8125, 0.85},    {BlendMode::overlay, 0.375, 0.7},
        {BlendMode::softLight, 0.375, 0.7125}, {BlendMode::hardLight, 0.625, 0.6},
        {BlendMode::vividLight, 0.5, 0.6875}, {BlendMode::difference, 0.5, 0.35},
        {BlendMode::exclusion, 0.625, 0.55},  {BlendMode::subtract, 0, 0.35},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(blendModeName(row.mode));
        expectColorNear(flat(grey(0.75).blended(row.mode, grey(0.25))), {row.first, row.first, row.first, 1}, 1e-3,
                        "B 0.25 S 0.75");
        expectColorNear(flat(grey(0.4).blended(row.mode, grey(0.75))), {row.second, row.second, row.second, 1}, 1e-3,
                        "B 0.75 S 0.4");
        // A transparent source leaves the backdrop as it was.
        expectColorNear(flat(grey(0.4, 0).blended(row.mode, grey(0.75))), {0.75, 0.75, 0.75, 1}, 1e-3,
                        "transparent S");
    }
    // Backdrop 0.64 lies above 0.25, so soft light uses √0.64 = 0.8: 0.64 + (2 × 0.75 − 1)(0.8 −
    // 0.64) = 0.72.
    expectColorNear(flat(grey(0.75).blended(BlendMode::softLight, grey(0.64))), {0.72, 0.72, 0.72, 1}, 1e-3,
                    "soft light square-root branch");
    // The blend result is mixed with the backdrop by source alpha: 0.5 × (0.4 × 0.75) + 0.5 × 0.75
    // = 0.525.
    expectColorNear(flat(grey(0.4, 0.5).blended(BlendMode::multiply, grey(0.75))), {0.525, 0.525, 0.525, 1}, 1e-3,
                    "multiply at alpha 0.5");
    // Premultiplied 0.2 over 0.75 gives 0.2 + 0.75 × (1 − 0.5) = 0.575, the same as sourceOver()
    // below.
    expectColorNear(flat(grey(0.4, 0.5).blended(BlendMode::normal, grey(0.75))), {0.575, 0.575, 0.575, 1}, 1e-3,
                    "normal at alpha 0.5");
    expectColorNear(flat(grey(0.4, 0.5).sourceOver(grey(0.75))), {0.575, 0.575, 0.575, 1}, 1e-3, "source over");
}

TEST_F(FilterGoldenTest, ColorMatrixGainsAndOpacity)
{
    const Vec4 zero{0, 0, 0, 0};
    auto gains = [&](const Image& in) {
        // Red is halved and blue doubled with no bias. Results are not clamped, so 0.6 × 2 = 1.2
        // survives.
        return in.colorMatrix({0.5, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 2, 0}, {0, 0, 0, 1}, zero);
    };
    expectColorNear(flat(gains(colour({0.2, 0.4, 0.6, 1}))), {0.1, 0.4, 1.2, 1}, 1e-3, "opaque");
    expectColorNear(flat(gains(colour({0.1, 0.2, 0.3, 0.5}))), {0.05, 0.2, 0.6, 0.5}, 1e-3, "premultiplied");
    const Image opacity =
        colour({0.2, 0.4, 0.6, 1}).colorMatrix({1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 0.5}, zero);
    // Scaling only alpha by 0.5 halves every premultiplied channel too; describe() shows that
    // matrix as an opacity node.
    expectColorNear(flat(opacity), {0.1, 0.2, 0.3, 0.5}, 1e-3, "opacity");
    EXPECT_EQ(opacity.describe(), "opacity(crop(color(0.2, 0.4, 0.6, 1)))");
    // A NaN coefficient turns the whole result into an empty image instead of NaN pixels.
    EXPECT_TRUE(colour({1, 1, 1, 1}).colorMatrix({NAN, 0, 0, 0}, {}, {}, {}, zero).isNone());
}

TEST_F(FilterGoldenTest, HueRotatesAboutTheGreyAxis)
{
    // A third of a turn cycles the primaries red → green → blue → red.
    const double third = 2 * std::numbers::pi / 3;
    expectColorNear(flat(colour({1, 0, 0, 1}).hueAdjusted(third)), {0, 1, 0, 1}, 1e-3, "red to green");
    expectColorNear(flat(colour({0, 1, 0, 1}).hueAdjusted(third)), {0, 0, 1, 1}, 1e-3, "green to blue");
    expectColorNear(flat(colour({0, 0, 1, 1}).hueAdjusted(third)), {1, 0, 0, 1}, 1e-3, "blue to red");
    expectColorNear(flat(grey(0.3).hueAdjusted(1.234)), {0.3, 0.3, 0.3, 1}, 1e-3, "grey");
    // Half a turn leaves a negative red, unclamped; the mean stays 1/3.
    expectColorNear(flat(colour({1, 0, 0, 1}).hueAdjusted(std::numbers::pi)), {-1.0 / 3, 2.0 / 3, 2.0 / 3, 1}, 1e-3,
                    "half turn, unclamped");
    expectColorNear(flat(colour({0.2, 0.5, 0.7, 1}).hueAdjusted(2 * std::numbers::pi)), {0.2, 0.5, 0.7, 1}, 1e-3,
                    "full turn");
    EXPECT_TRUE(grey(1).hueAdjusted(INFINITY).isNone());
}

TEST_F(FilterGoldenTest, ColorControlsSaturationBrightnessContrast)
{
    // Saturation 0 puts one weighted value, 0.47058, in all three channels.
    expectColorNear(flat(colour({0.8, 0.4, 0.2, 1}).colorControls(0, 0, 1)), {0.47058, 0.47058, 0.47058, 1}, 1e-3,
                    "saturation 0");
    // Contrast scales about 0.5: 0.5 + 2 × (0.8 − 0.5) = 1.1, and 0.2 becomes −0.1.
    expectColorNear(flat(colour({0.8, 0.4, 0.2, 1}).colorControls(1, 0, 2)), {1.1, 0.3, -0.1, 1}, 1e-3,
                    "contrast 2");
    // Contrast works on the unpremultiplied 0.8 and is premultiplied again: 1.1 × 0.5 = 0.55.
    expectColorNear(flat(colour({0.4, 0.2, 0.1, 0.5}).colorControls(1, 0, 2)), {0.55, 0.15, -0.05, 0.5}, 1e-3,
                    "contrast 2 at alpha 0.5");
    // Brightness adds 0.1 to each channel.
    expectColorNear(flat(colour({0.2, 0.2, 0.2, 1}).colorControls(1, 0.1, 1)), {0.3, 0.3, 0.3, 1}, 1e-3,
                    "brightness");
    // Fully transparent input stays transparent, without NaN.
    expectColorNear(flat(colour({0, 0, 0, 0}).colorControls(2, 0.5, 2)), {0, 0, 0, 0}, 1e-6, "transparent");
}

// Sum of alpha over the bounds.
double mass(const test::GlTestFixture::Pixels& pixels)
{
    double sum = 0;
    // Alpha is every fourth float, so the walk starts at index 3 with stride 4. An opaque 32 × 32
    // block has mass 1024.
    for (std::size_t i = 3; i < pixels.data.size(); i += 4)
        sum += pixels.data[i];
    return sum;
}

// The blurred alpha of an opaque block [0, size)² at pixel (x, y), computed on
// the CPU: a separable normalised Gaussian truncated at ±3σ.
double referenceBlur(int size, double sigma, int x, int y)
{
    // Taps stop at floor(3σ): σ 4 gives 12, σ 20 gives 60.
    const int radius = static_cast<int>(std::floor(3 * sigma));
    // The full kernel sum is the divisor, so a pixel far inside the block comes out as 1.
    double norm = 0;
    for (int i = -radius; i <= radius; ++i)
        norm += std::exp(-i * i / (2 * sigma * sigma));
    auto axis = [&](int at) {
        // Only taps whose source pixel lies inside the block add weight, since the block is
        // transparent around it.
        double sum = 0;
        for (int i = -radius; i <= radius; ++i)
            if (at - i >= 0 && at - i < size)
                sum += std::exp(-i * i / (2 * sigma * sigma));
        return sum / norm;
    };
    // The kernel is separable and the block square, so the 2-D value is the product of the two
    // axes.
    return axis(x) * axis(y);
}

TEST_F(FilterGoldenTest, DirectBlurConservesMassAndMatchesTheKernel)
{
    const Image block = Image::constantColor({1, 1, 1, 1}).cropped({0, 0, 32, 32});
    const Image blurred = block.gaussianBlurred(4);
    // A reach of 12 grows the 32-pixel block by 12 on each side: from −12, 56 wide.
    EXPECT_EQ(blurred.extent(), (Rect{-12, -12, 56, 56}));
    const auto pixels = read(blurred, {-16, -16, 64, 64});
    EXPECT_NEAR(mass(pixels), 32.0 * 32.0, 32 * 32 * 0.01);
    EXPECT_NEAR(pixels.atRecipe(16 + 16, 16 + 16)[3], 1.0, 2e-3) << "centre";
    // A corner keeps about half of each axis' weight, roughly 0.55² ≈ 0.302. Read pixel (16, 16)
    // is recipe (0, 0), because the read starts at −16.
    EXPECT_NEAR(pixels.atRecipe(16, 16)[3], 0.302, 3e-3) << "corner pixel";
    EXPECT_NEAR(pixels.atRecipe(16, 16)[3], referenceBlur(32, 4, 0, 0), 2e-3);
}

TEST_F(FilterGoldenTest, PyramidBlurMatchesTheCpuReference)
{
    const Image block = Image::constantColor({1, 1, 1, 1}).cropped({0, 0, 32, 32});
    // A reach of 60 past the block means the read covers −80 to 112 on each axis.
    const auto pixels = read(block.gaussianBlurred(20), {-80, -80, 192, 192});
    EXPECT_NEAR(mass(pixels), 32.0 * 32.0, 32 * 32 * 0.02);
    double worst = 0;
    // Sampled on a coarse grid with steps of 5 and 7, through the block and its tail.
    for (int y = -70; y < 100; y += 7)
        for (int x = -70; x < 100; x += 5)
            worst = std::max(worst, std::abs(pixels.atRecipe(x + 80, y + 80)[3] - referenceBlur(32, 20, x, y)));
    EXPECT_LT(worst, 0.02);
}

TEST_F(FilterGoldenTest, BlurOfTranslucentColourKeepsItsColour)
{
    // Scaled by 8 the block covers 32 × 32, so its centre lies 16 pixels from any edge, beyond the
    // reach of 6 for σ 2.
    const Image block = colour({0.2, 0.1, 0.05, 0.5}).cropped({0, 0, 4, 4}).transformed(Affine::scale(8, 8));
    const auto centre = read(block.gaussianBlurred(2), {0, 0, 32, 32}).at(16, 16);
    // A premultiplied translucent colour blurred among equal neighbours comes back unchanged.
    expectColorNear(centre, {0.2, 0.1, 0.05, 0.5}, 2e-3);
    EXPECT_TRUE(block.gaussianBlurred(NAN).isNone());
}

}  // namespace
}  // namespace kel::gfx
