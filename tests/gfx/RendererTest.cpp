/*
 * Checks the renderer's resource use through its stats counters, comparing them before and after a
 * read. The cases cover intermediates sized to the area read, more leaves than texture units split
 * over several passes, idle intermediates freed after sixty frames, cache points drawn once per
 * recipe, inputs it refuses, and recipes of one shape sharing one compiled program. Every read
 * goes through the fixture's renderer, so the counters add up across each test.
 */
#include "platform/gfx/GlContext.h"
#include "support/GlTestFixture.h"

namespace kel::gfx {
namespace {

using test::expectColorNear;

class RendererTest : public test::GlTestFixture {};

TEST_F(RendererTest, IntermediatesCoverOnlyWhatIsNeeded)
{
    // Blown up 500 times, the blurred image would need a texture of
    // 8000 × 4500; only the 32 × 18 window (plus the blur's margin) is made.
    const Image huge = Image::fromPixelBuffer(solidBuffer(16, 9, {1, 0, 0, 1}))
                           .transformed(Affine::scale(500, 500))
                           .gaussianBlurred(2);
    const auto pixels = read(huge, {1000, 1000, 32, 18});
    // Pixel (16, 9) is the window's centre, deep inside the 8000 × 4500 red area, so the blur
    // leaves it red.
    expectColorNear(pixels.at(16, 9), {1, 0, 0, 1}, 2e-3);
    // The bound, 3 × 64 × 64 × 8 = 98,304 bytes, is far below what a texture for the whole
    // blown-up image would take.
    EXPECT_LT(renderer().stats().intermediateBytes, 3u * 64 * 64 * 8);
}

TEST_F(RendererTest, ManyLeavesAreSplitAcrossPassesToFitTheTextureUnits)
{
    // Eight more leaves than there are texture units, so one pass cannot bind them all.
    const int leaves = context().maxTextureUnits() + 8;
    Image strip;
    for (int i = 0; i < leaves; ++i) {
        // Each leaf gets its own shade, so a leaf drawn in the wrong place or dropped fails its
        // own check: with 10 leaves the shades are 0.1, 0.2 … 1.0.
        const double shade = double(i + 1) / leaves;
        const Image pixel =
            Image::fromPixelBuffer(solidBuffer(1, 1, {shade, 0, 1 - shade, 1})).transformed(Affine::translation(i, 0));
        // Each new pixel goes over the strip so far, starting from the default none image.
        strip = pixel.sourceOver(strip);
    }
    const auto before = renderer().stats().passes;
    // Each leaf is one pixel: at its centre the bilinear fetch is exact.
    const auto pixels = read(strip, {0, 0, double(leaves), 1});
    EXPECT_GT(renderer().stats().passes - before, 1u);
    for (int i = 0; i < leaves; ++i) {
        const double shade = double(i + 1) / leaves;
        // The tolerance is one 8-bit step.
        expectColorNear(pixels.at(i, 0), {shade, 0, 1 - shade, 1}, 1.0 / 255);
    }
}

TEST_F(RendererTest, IdleIntermediatesAreFreedAfterSixtyFrames)
{
    const Image blurred = Image::constantColor({1, 1, 1, 1}).cropped({0, 0, 64, 64}).gaussianBlurred(3);
    auto buffer = PixelBuffer::make(PixelFormat::bgra8, 64, 64);
    ASSERT_TRUE(renderer().readBGRA(blurred, {0, 0, 64, 64}, *buffer));
    const auto busy = renderer().stats().intermediateBytes;
    const Image plain = Image::constantColor({1, 1, 1, 1});
    // Sixty-two frames of a plain read leave the blur's intermediates unused for more than sixty
    // frames.
    for (int i = 0; i < 62; ++i)
        ASSERT_TRUE(renderer().readBGRA(plain, {0, 0, 64, 64}, *buffer));
    // What stays is the 8-bit read-back target in use every frame.
    EXPECT_EQ(renderer().stats().intermediateBytes, 64u * 64 * 4);
    // Confirms that something was freed, not just that the total is small.
    EXPECT_GT(busy, renderer().stats().intermediateBytes);
}

TEST_F(RendererTest, CachePointRendersOnceIntoAnIntermediate)
{
    const Image source = Image::fromPixelBuffer(solidBuffer(8, 8, {0.2, 0.4, 0.6, 1})).hueAdjusted(1);
    const Image cached = source.cached();
    EXPECT_EQ(cached.extent(), source.extent());
    // describe gives the recipe tree as text; the cache point wraps the hue step and the 8 × 8
    // BGRA leaf.
    EXPECT_EQ(cached.describe(), "cached(hue(leaf:bgra 8x8))");
    // Used twice in one recipe, it is still rendered once: two passes in all.
    const Image twice = cached.transformed(Affine::translation(8, 0)).sourceOver(cached);
    const auto before = renderer().stats().passes;
    const auto pixels = read(twice, {0, 0, 16, 8});
    // One pass renders the cached subtree into its intermediate, and one draws the final image,
    // sampling it twice.
    EXPECT_EQ(renderer().stats().passes - before, 2u);
    const auto direct = read(source, {0, 0, 8, 8});
    // Compared with an uncached read of the same source; alpha is taken as 1, since the source is
    // opaque.
    expectColorNear(pixels.at(3, 3), {direct.at(3, 3)[0], direct.at(3, 3)[1], direct.at(3, 3)[2], 1}, 1e-3);
    expectColorNear(pixels.at(12, 3), {direct.at(3, 3)[0], direct.at(3, 3)[1], direct.at(3, 3)[2], 1}, 1e-3);
}

TEST_F(RendererTest, SharedCachePointCoversEveryRegionItIsUsedIn)
{
    const Image halves = Image::fromPixelBuffer(paintedBuffer(16, 8, [](int x, int) {
                             return x < 8 ? std::array<double, 4>{1, 0, 0, 1} : std::array<double, 4>{0, 0, 1, 1};
                         })).cached();
    // The two crops use opposite halves of one cached image, so its intermediate must cover both:
    // red at x 3 and blue at x 12.
    const Image both = halves.cropped({0, 0, 8, 8}).sourceOver(halves.cropped({8, 0, 8, 8}));
    const auto pixels = read(both, {0, 0, 16, 8});
    expectColorNear(pixels.at(3, 3), {1, 0, 0, 1}, 1e-3);
    expectColorNear(pixels.at(12, 3), {0, 0, 1, 1}, 1e-3);
}

TEST_F(RendererTest, RefusesWhatItCannotDraw)
{
    // Cases refused: a UYVY target, a none image, a NaN width, a zero-width texture, and a float
    // read of a none image.
    auto uyvy = PixelBuffer::make(PixelFormat::uyvy, 4, 4);
    EXPECT_FALSE(renderer().readBGRA(Image::constantColor({1, 1, 1, 1}), {0, 0, 4, 4}, *uyvy));
    auto bgra = PixelBuffer::make(PixelFormat::bgra8, 4, 4);
    EXPECT_FALSE(renderer().readBGRA(Image(), {0, 0, 4, 4}, *bgra));
    EXPECT_FALSE(renderer().readBGRA(Image::constantColor({1, 1, 1, 1}), {0, 0, NAN, 4}, *bgra));
    EXPECT_TRUE(renderer().renderToTexture(Image::constantColor({1, 1, 1, 1}), {0, 0, 0, 4}).isNone());
    EXPECT_TRUE(renderer().readRGBAFloat(Image(), {0, 0, 4, 4}).empty());
}

TEST_F(RendererTest, RecipesOfOneShapeDrawWithOneProgramAndOthersDoNot)
{
    const Rect area{0, 0, 8, 8};
    const auto buffer = [](int w, int h) { return Image::fromPixelBuffer(solidBuffer(w, h, {1, 0, 0, 1})); };
    // The same red 8 × 8 content as an RGBA8 texture leaf rather than a pixel buffer.
    const Image texture = renderer().renderToTexture(buffer(8, 8), area, TextureFormat::rgba8);
    const Image background = Image::constantColor({0, 0, 1, 1}).cropped(area);
    struct Case {
        const char* name;
        Image a;
        Image b;
        bool oneShape;
        // True when drawing b after a compiles at least one more program.
        bool buildsProgram;  // drawing b after a
    };
    const Case cases[] = {
        {"other parameters and sizes", buffer(8, 8).hueAdjusted(0.5).transformed(Affine::translation(1, 2)),
         buffer(16, 4).hueAdjusted(1.5).transformed(Affine::scale(2, 3)), true, false},
        // One GLSL program, but the driver makes its code for the format it
        // samples (the buffer's texture is BGRA), so the shapes differ.
        {"a texture for a pixel buffer", buffer(8, 8).sourceOver(background), texture.sourceOver(background), false,
         false},
        {"another blend mode", buffer(8, 8).blended(BlendMode::multiply, background),
         buffer(8, 8).blended(BlendMode::screen, background), false, true},
        {"one step more", buffer(8, 8).hueAdjusted(0.5), buffer(8, 8).hueAdjusted(0.5).colorControls(0.5, 0, 1),
         false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // shape compares the recipe's structure; parameters and sizes do not count, as the first
        // case shows.
        EXPECT_EQ(c.a.shape() == c.b.shape(), c.oneShape);
        ASSERT_FALSE(renderer().renderToTexture(c.a, area).isNone());
        // a is drawn first, so any program it needs is already compiled when the count is taken.
        const auto before = renderer().stats().programsCompiled;
        ASSERT_FALSE(renderer().renderToTexture(c.b, area).isNone());
        EXPECT_EQ(renderer().stats().programsCompiled > before, c.buildsProgram);
    }
}

}  // namespace
}  // namespace kel::gfx
