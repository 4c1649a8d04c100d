/*
 * Builds image recipes on the GL test fixture, reads their pixels back and checks the geometry.
 * The checks cover where a pixel-buffer leaf is placed, how affine and perspective maps move an
 * image or yield nothing, how cropping tests pixel centres and intersects extents, and how
 * renderToTexture and readBGRA keep placement and row order. The quadrants image has four
 * different corner colours, so any turn or flip shows in the samples. atRecipe takes indices from
 * the read area's bottom-left corner with y up, and at counts rows from the top.
 */
#include "platform/gfx/ImageNode.h"
#include "support/GlTestFixture.h"

#include <cmath>
#include <numbers>

namespace kel::gfx {
namespace {

using test::expectColorNear;

class RecipeGeometryTest : public test::GlTestFixture {
protected:
    // Four 2 × 2 blocks: red top left, green top right, blue bottom left,
    // white bottom right (4 × 4 pixels).
    Image quadrants()
    {
        // In paintedBuffer, y counts rows from the top, so rows 0 and 1 are the top blocks, as the
        // y-up samples below confirm.
        return Image::fromPixelBuffer(paintedBuffer(4, 4, [](int x, int y) -> std::array<double, 4> {
            const bool right = x >= 2;
            const bool top = y < 2;
            if (top)
                return right ? std::array<double, 4>{0, 1, 0, 1} : std::array<double, 4>{1, 0, 0, 1};
            return right ? std::array<double, 4>{1, 1, 1, 1} : std::array<double, 4>{0, 0, 1, 1};
        }));
    }
    // RGBA in 0..1; kClear is what a read returns outside an image's extent.
    static constexpr std::array<double, 4> kRed{1, 0, 0, 1};
    static constexpr std::array<double, 4> kGreen{0, 1, 0, 1};
    static constexpr std::array<double, 4> kBlue{0, 0, 1, 1};
    static constexpr std::array<double, 4> kWhite{1, 1, 1, 1};
    static constexpr std::array<double, 4> kClear{0, 0, 0, 0};
};

TEST_F(RecipeGeometryTest, BufferLeafKeepsTopRowUpAndIsTransparentOutside)
{
    const Image image = quadrants();
    // A buffer leaf's extent is its pixel size placed at the origin.
    EXPECT_EQ(image.extent(), (Rect{0, 0, 4, 4}));
    // The read area has a 2-pixel margin on every side, so index 0 here is recipe pixel -2 and the
    // samples at 0 and 7 fall outside the extent.
    const auto pixels = read(image, {-2, -2, 8, 8});
    // Recipe (2.5, 5.5) is the top-left block; y up.
    expectColorNear(pixels.atRecipe(2, 5), kRed, 1e-3, "top left");
    expectColorNear(pixels.atRecipe(5, 5), kGreen, 1e-3, "top right");
    expectColorNear(pixels.atRecipe(2, 2), kBlue, 1e-3, "bottom left");
    expectColorNear(pixels.atRecipe(5, 2), kWhite, 1e-3, "bottom right");
    expectColorNear(pixels.atRecipe(0, 0), kClear, 1e-3, "outside");
    expectColorNear(pixels.atRecipe(7, 7), kClear, 1e-3, "outside");
}

TEST_F(RecipeGeometryTest, AffineQuarterTurnScaleAndTranslation)
{
    struct Case {
        const char* name;
        Affine map;
        Rect bounds;
        Rect extent;
        // Recipe pixels and the colour expected there.
        std::vector<std::pair<std::array<int, 2>, std::array<double, 4>>> samples;
    };
    // Samples are recipe pixels: the loop converts them to read-area indices. A quarter turn takes
    // (x, y) to (-y, x), so the extent runs from x -4 to 0. Scale 2 makes each block 4 pixels
    // wide. The translation puts the extent at (3, 1), which leaves recipe pixel (2, 1) just to
    // its left and clear.
    const std::vector<Case> cases = {
        // A quarter turn counter-clockwise about the origin: the top-left red
        // block moves to the bottom left of the turned image.
        {"quarter turn", Affine::rotation(std::numbers::pi / 2), {-4, 0, 4, 4}, {-4, 0, 4, 4},
         {{{-4 + 0, 0}, kRed}, {{-4 + 0, 3}, kGreen}, {{-4 + 3, 0}, kBlue}, {{-4 + 3, 3}, kWhite}}},
        {"scale 2", Affine::scale(2, 2), {0, 0, 8, 8}, {0, 0, 8, 8},
         {{{1, 6}, kRed}, {{6, 6}, kGreen}, {{1, 1}, kBlue}, {{6, 1}, kWhite}}},
        {"translate", Affine::translation(3, 1), {0, 0, 8, 8}, {3, 1, 4, 4},
         {{{3, 4}, kRed}, {{6, 4}, kGreen}, {{3, 1}, kBlue}, {{6, 1}, kWhite}, {{2, 1}, kClear}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Image image = quadrants().transformed(c.map);
        // Compared with a tolerance, because a quarter turn computed in floating point need not
        // land on exact integers.
        EXPECT_NEAR(image.extent().x, c.extent.x, 1e-9);
        EXPECT_NEAR(image.extent().width, c.extent.width, 1e-9);
        const auto pixels = read(image, c.bounds);
        for (const auto& [at, colour] : c.samples)
            expectColorNear(pixels.atRecipe(at[0] - int(c.bounds.x), at[1] - int(c.bounds.y)), colour, 1e-3);
    }
}

TEST_F(RecipeGeometryTest, SingularOrNonFiniteTransformYieldsNothing)
{
    // A zero scale cannot be inverted, and a NaN or infinite entry makes the map non-finite. Each
    // gives the none image rather than an empty one.
    EXPECT_TRUE(quadrants().transformed(Affine::scale(0, 1)).isNone());
    EXPECT_TRUE(quadrants().transformed(Affine::translation(NAN, 0)).isNone());
    EXPECT_TRUE(quadrants().transformed({1, 0, 0, 1, 0, INFINITY}).isNone());
}

TEST_F(RecipeGeometryTest, CropTestsPixelCentresAndIntersectsExtents)
{
    const Image white = Image::constantColor({1, 1, 1, 1});
    // Half-pixel edges: centres 1.5 and 2.5 lie in [1.5, 3.0), 0.5 does not.
    const auto half = read(white.cropped({1.5, 0, 1.5, 1}), {0, 0, 4, 1});
    expectColorNear(half.at(0, 0), kClear, 1e-3);
    expectColorNear(half.at(1, 0), kWhite, 1e-3);
    expectColorNear(half.at(2, 0), kWhite, 1e-3);
    expectColorNear(half.at(3, 0), kClear, 1e-3);

    const Image crop = quadrants().cropped({1, 1, 10, 10});
    EXPECT_EQ(crop.extent(), (Rect{1, 1, 3, 3}));
    // Crops intersect: x 2..6 with 0..4 leaves 2..4, width 2, and y 3..8 with 0..4 leaves 3..4,
    // height 1.
    EXPECT_EQ(white.cropped({2, 3, 4, 5}).cropped({0, 0, 4, 4}).extent(), (Rect{2, 3, 2, 1}));
    // A crop that misses the extent gives an empty extent, not the none image, while cropping the
    // default none image stays none.
    EXPECT_TRUE(quadrants().cropped({10, 10, 2, 2}).extent().isEmpty());
    EXPECT_TRUE(Image().cropped({0, 0, 1, 1}).isNone());
}

TEST_F(RecipeGeometryTest, PerspectiveIdentityTrapezoidAndNonConvexQuads)
{
    const Image image = Image::constantColor({1, 1, 1, 1}).cropped({0, 0, 16, 16});
    // Passing the image's own corners (top left, top right, bottom left, bottom right, with y up)
    // is the identity: the extent and the pixels are unchanged.
    const Image identity = image.perspectiveTransformed({0, 16}, {16, 16}, {0, 0}, {16, 0});
    ASSERT_FALSE(identity.isNone());
    EXPECT_EQ(identity.extent(), (Rect{0, 0, 16, 16}));
    const auto same = read(identity, {0, 0, 16, 16});
    expectColorNear(same.atRecipe(0, 0), kWhite, 1e-3);
    expectColorNear(same.atRecipe(15, 15), kWhite, 1e-3);

    // Top edge narrowed to x 4..12: the top corners are empty, the middle full.
    const Image trapezoid = quadrants().transformed(Affine::scale(4, 4)).perspectiveTransformed(
        {4, 16}, {12, 16}, {0, 0}, {16, 0});
    ASSERT_FALSE(trapezoid.isNone());
    const auto t = read(trapezoid, {0, 0, 16, 16});
    // On the top row only x 4..12 is covered, so x 0 and 15 are clear. Just below it, x 5 and x 10
    // lie either side of the middle, in the red and green blocks scaled up to 8 pixels.
    expectColorNear(t.atRecipe(0, 15), kClear, 1e-3, "top left outside");
    expectColorNear(t.atRecipe(15, 15), kClear, 1e-3, "top right outside");
    expectColorNear(t.atRecipe(5, 14), kRed, 1e-3, "top left inside");
    expectColorNear(t.atRecipe(10, 14), kGreen, 1e-3, "top right inside");
    expectColorNear(t.atRecipe(4, 5), kBlue, 1e-3, "bottom left");
    expectColorNear(t.atRecipe(11, 5), kWhite, 1e-3, "bottom right");

    // Swapped top corners cross the edges, a top corner moved inward makes the quad non-convex,
    // and equal corners collapse an edge. Each gives none.
    EXPECT_TRUE(image.perspectiveTransformed({16, 16}, {0, 16}, {0, 0}, {16, 0}).isNone()) << "bow-tie";
    EXPECT_TRUE(image.perspectiveTransformed({8, 8}, {16, 16}, {0, 0}, {16, 0}).isNone()) << "dent";
    EXPECT_TRUE(image.perspectiveTransformed({8, 16}, {8, 16}, {0, 0}, {16, 0}).isNone()) << "coinciding";
}

TEST_F(RecipeGeometryTest, RenderToTextureKeepsPlacementAndReadBgraPutsTopFirst)
{
    // The translated quadrants span 2..6, which is exactly the target rectangle, so the texture's
    // extent stays at {2, 2, 4, 4} instead of moving to the origin.
    const Image canvas = renderer().renderToTexture(quadrants().transformed(Affine::translation(2, 2)), {2, 2, 4, 4});
    ASSERT_FALSE(canvas.isNone());
    EXPECT_EQ(canvas.extent(), (Rect{2, 2, 4, 4}));
    const auto pixels = read(canvas, {2, 2, 4, 4});
    // at counts from the top left of the read area: red there and white at the bottom right,
    // matching the recipe with y up.
    expectColorNear(pixels.at(0, 0), kRed, 1e-3);
    expectColorNear(pixels.at(3, 3), kWhite, 1e-3);

    // In BGRA, byte 0 is blue and byte 2 is red, and row(0) is the top row. The top-left pixel is
    // red and the bottom-left blue, so each is checked in both bytes.
    auto buffer = PixelBuffer::make(PixelFormat::bgra8, 4, 4);
    ASSERT_TRUE(renderer().readBGRA(quadrants(), {0, 0, 4, 4}, *buffer));
    const std::uint8_t* topLeft = buffer->row(0);
    EXPECT_EQ(topLeft[2], 255);  // red
    EXPECT_EQ(topLeft[0], 0);
    const std::uint8_t* bottomLeft = buffer->row(3);
    EXPECT_EQ(bottomLeft[0], 255);  // blue
    EXPECT_EQ(bottomLeft[2], 0);
}

}  // namespace
}  // namespace kel::gfx
