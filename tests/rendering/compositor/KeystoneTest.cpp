/*
 * Exercises applyKeystone on a 1000×500 opaque white image drawn into a drawable of the same size,
 * with corner offsets given as fractions of the drawable's width and height. Offsets too small to
 * move anything, and corner sets that do not form a finite convex quad, must return the input
 * image itself. A real offset is checked pixel by pixel after reading the result back.
 */
#include "rendering/Keystone.h"

#include "support/GlTestFixture.h"

namespace kel::rendering {
namespace {

using gfx::Image;
using gfx::Rect;

class KeystoneTest : public kel::test::GlTestFixture {
protected:
    const Rect m_drawable{0, 0, 1000, 500};
    const Image m_content = Image::constantColor({1, 1, 1, 1}).cropped(m_drawable);
};

TEST_F(KeystoneTest, TinyOffsetsReturnTheSameImage)
{
    EXPECT_TRUE(applyKeystone({}, m_content, m_drawable).sameAs(m_content));
    // All eight offsets at 0.0001 still count as no correction, yet a single offset of 0.0002 does
    // not, so the skip threshold lies between the two.
    const MasterKeystoneOffsets tiny{0.0001, -0.0001, 0.0001, -0.0001, 0.0001, -0.0001, 0.0001, -0.0001};
    EXPECT_TRUE(applyKeystone(tiny, m_content, m_drawable).sameAs(m_content));
    MasterKeystoneOffsets one;
    one.bottomLeftY = 0.0002;
    EXPECT_FALSE(applyKeystone(one, m_content, m_drawable).sameAs(m_content));
}

TEST_F(KeystoneTest, MovesTheNamedCorner)
{
    MasterKeystoneOffsets topLeft;
    topLeft.topLeftX = 0.1;  // top-left corner to (100, 500)
    const auto left = read(applyKeystone(topLeft, m_content, m_drawable), m_drawable);
    kel::test::expectColorNear(left.atRecipe(2, 497), {0, 0, 0, 1}, 1e-3, "uncovered wedge is black");
    kel::test::expectColorNear(left.atRecipe(2, 2), {1, 1, 1, 1}, 1e-3, "bottom left is content");
    kel::test::expectColorNear(left.atRecipe(103, 497), {1, 1, 1, 1}, 1e-3, "right of the moved corner");

    MasterKeystoneOffsets bottomRight;
    bottomRight.bottomRightY = 0.1;  // bottom-right corner to (1000, 50)
    const auto right = read(applyKeystone(bottomRight, m_content, m_drawable), m_drawable);
    kel::test::expectColorNear(right.atRecipe(997, 45), {0, 0, 0, 1}, 1e-3, "below the raised corner");
    kel::test::expectColorNear(right.atRecipe(997, 55), {1, 1, 1, 1}, 1e-3, "above it");
    kel::test::expectColorNear(right.atRecipe(3, 2), {1, 1, 1, 1}, 1e-3, "bottom left unchanged");
}

TEST_F(KeystoneTest, CornersThatAreNotAConvexQuadLeaveTheOutputUncorrected)
{
    MasterKeystoneOffsets coinciding;
    // 0.5 × 1000 right and 0.5 × 1000 left puts both top corners at x 500, so the quad collapses.
    coinciding.topLeftX = 0.5;
    coinciding.topRightX = -0.5;
    EXPECT_TRUE(applyKeystone(coinciding, m_content, m_drawable).sameAs(m_content));
    MasterKeystoneOffsets crossed;
    // The top-left corner moves to x 1500, past the top-right at 1000, so the top edge crosses
    // over itself.
    crossed.topLeftX = 1.5;
    EXPECT_TRUE(applyKeystone(crossed, m_content, m_drawable).sameAs(m_content));
    MasterKeystoneOffsets nonFinite;
    nonFinite.bottomLeftY = NAN;
    EXPECT_TRUE(applyKeystone(nonFinite, m_content, m_drawable).sameAs(m_content));

    // A mirrored quad is still convex and is drawn mirrored.
    MasterKeystoneOffsets mirrored{1, -1, 1, -1, 0, 0, 0, 0};
    EXPECT_FALSE(applyKeystone(mirrored, m_content, m_drawable).sameAs(m_content));
}

}  // namespace
}  // namespace kel::rendering
