/*
 * Covers the leaves of the image recipe: BGRA and UYVY pixel buffers and GL textures made into
 * Images. It checks their orientation, colour conversion, edge sampling and upload caching, and
 * how textures dropped on another thread or owned by another context are treated. Results come
 * back through the fixture's float read() or through readBGRA into bytes. topAndBottom() samples
 * bytes at the middle column of the first and last rows.
 */
#include "platform/gfx/GlContext.h"
#include "platform/gfx/Texture.h"
#include "support/GlTestFixture.h"

#include <epoxy/gl.h>

#include <thread>

namespace kel::gfx {
namespace {

using test::expectColorNear;

class LeafTest : public test::GlTestFixture {
protected:
    // The colour of the highest and the lowest row of an image of extent
    // (0, 0, w, h), through the BGRA read-back (row 0 = top).
    std::pair<std::array<int, 4>, std::array<int, 4>> topAndBottom(const Image& image)
    {
        const Rect e = image.extent();
        auto buffer = PixelBuffer::make(PixelFormat::bgra8, int(e.width), int(e.height));
        EXPECT_TRUE(renderer().readBGRA(image, e, *buffer));
        auto pixel = [&](int y) {
            // The bytes are stored B, G, R, A and are reordered to RGBA for comparison.
            const std::uint8_t* p = buffer->row(y) + 4 * (buffer->width() / 2);
            return std::array<int, 4>{p[2], p[1], p[0], p[3]};
        };
        return {pixel(0), pixel(buffer->height() - 1)};
    }

    // Each 4-byte group holds Cb, Y, Cr, Y for two pixels, both given the same luma. The upper
    // half takes `top` and the rest `rest`, each as (Y, Cb, Cr).
    static std::shared_ptr<const PixelBuffer> uyvyBuffer(int width, int height, std::array<int, 3> top,
                                                         std::array<int, 3> rest)
    {
        auto buffer = PixelBuffer::make(PixelFormat::uyvy, width, height);
        for (int y = 0; y < height; ++y) {
            const auto& ycbcr = y < height / 2 ? top : rest;
            // Rounding up covers odd widths: width 3 takes two groups.
            for (int pair = 0; pair < (width + 1) / 2; ++pair) {
                std::uint8_t* p = buffer->row(y) + 4 * pair;
                p[0] = std::uint8_t(ycbcr[1]);
                p[1] = std::uint8_t(ycbcr[0]);
                p[2] = std::uint8_t(ycbcr[2]);
                p[3] = std::uint8_t(ycbcr[0]);
            }
        }
        return std::move(*buffer).publish();
    }

    static constexpr std::array<int, 4> kRed{255, 0, 0, 255};
};

void expectBytesNear(const std::array<int, 4>& actual, const std::array<int, 4>& expected, int tolerance)
{
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(actual[i], expected[i], tolerance) << "component " << "rgba"[i];
}

TEST_F(LeafTest, BgraBufferTopRowComesOutOnTop)
{
    // Row 0 of a BGRA buffer is expected at the top of the image.
    const auto [top, bottom] = topAndBottom(Image::fromPixelBuffer(paintedBuffer(
        8, 8, [](int, int y) { return y == 0 ? std::array<double, 4>{1, 0, 0, 1} : std::array<double, 4>{0, 0, 1, 1}; })));
    expectBytesNear(top, kRed, 0);
    expectBytesNear(bottom, {0, 0, 255, 255}, 0);
}

TEST_F(LeafTest, BgraBytesComeBackUnchangedThroughUploadAndReadBack)
{
    // Every byte value in every channel, unevenly per channel, so a swapped
    // or rounded channel shows.
    auto buffer = PixelBuffer::make(PixelFormat::bgra8, 256, 3);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 256; ++x) {
            std::uint8_t* p = buffer->row(y) + 4 * x;
            p[0] = std::uint8_t(x);
            p[1] = std::uint8_t(255 - x);
            // The red byte also varies with the row, wrapping at 256, so rows differ.
            p[2] = std::uint8_t((x * 7 + y * 50) & 0xff);
            p[3] = 255;
        }
    }
    // Alpha is 255 and the buffer is marked opaque, so every byte must return exactly; the loop
    // below allows no tolerance.
    buffer->setOpaque(true);
    const auto source = std::move(*buffer).publish();
    auto back = PixelBuffer::make(PixelFormat::bgra8, 256, 3);
    ASSERT_TRUE(renderer().readBGRA(Image::fromPixelBuffer(source), {0, 0, 256, 3}, *back));
    for (int y = 0; y < 3; ++y) {
        const auto* expected = source->row(y);
        const auto* actual = back->row(y);
        for (int i = 0; i < 256 * 4; ++i)
            ASSERT_EQ(int(actual[i]), int(expected[i])) << "row " << y << " byte " << i;
    }
}

TEST_F(LeafTest, UyvyBufferIsConvertedWithTheMatrixOfItsWidth)
{
    // Red in BT.709 (HD widths) and in BT.601 (SD widths); blue-ish below.
    const auto hd = Image::fromPixelBuffer(uyvyBuffer(1280, 4, {63, 102, 240}, {32, 240, 118}));
    auto [hdTop, hdBottom] = topAndBottom(hd);
    expectBytesNear(hdTop, kRed, 2);
    EXPECT_GT(hdBottom[2], 200);
    const auto sd = Image::fromPixelBuffer(uyvyBuffer(640, 4, {81, 90, 240}, {41, 240, 110}));
    auto [sdTop, sdBottom] = topAndBottom(sd);
    expectBytesNear(sdTop, kRed, 2);
    EXPECT_GT(sdBottom[2], 200);
    // The same bytes read with the other matrix are visibly not red.
    auto [wrongTop, ignored] = topAndBottom(Image::fromPixelBuffer(uyvyBuffer(1280, 4, {81, 90, 240}, {0, 0, 0})));
    // The summed distance from pure red must exceed 6, well over the 2 per channel allowed above.
    EXPECT_GT(std::abs(wrongTop[1] - 0) + std::abs(wrongTop[2] - 0) + std::abs(wrongTop[0] - 255), 6);
}

TEST_F(LeafTest, UyvyOddWidthUsesThePairsFirstLuma)
{
    // Width 3 needs two groups. Pixel 2 takes the group's first luma, 16, rather than its second,
    // 235.
    auto buffer = PixelBuffer::make(PixelFormat::uyvy, 3, 1);
    const std::uint8_t bytes[] = {128, 235, 128, 16, 128, 16, 128, 235};  // Y1 of the last pair is ignored
    std::copy(std::begin(bytes), std::end(bytes), buffer->row(0));
    const auto pixels = read(Image::fromPixelBuffer(std::move(*buffer).publish()), {0, 0, 3, 1});
    expectColorNear(pixels.at(0, 0), {1, 1, 1, 1}, 2.0 / 255);
    expectColorNear(pixels.at(1, 0), {0, 0, 0, 1}, 2.0 / 255);
    expectColorNear(pixels.at(2, 0), {0, 0, 0, 1}, 2.0 / 255);
}

TEST_F(LeafTest, RenderedTextureIsBottomFirst)
{
    // Upload rows bottom first, as GL renders: the last row is red.
    const int w = 4, h = 4;
    // Rows are written bottom first, so y = h − 1 is the top of the image.
    std::vector<std::uint8_t> rgba(w * h * 4, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = &rgba[(y * w + x) * 4];
            p[3] = 255;
            (y == h - 1 ? p[0] : p[2]) = 255;
        }
    auto texture = Texture::create(context(), w, h, TextureFormat::rgba8);
    glTextureSubImage2D(texture->name(), 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    auto [top, bottom] = topAndBottom(Image::fromTexture(texture, TextureOrientation::bottomFirst));
    expectBytesNear(top, kRed, 0);
    expectBytesNear(bottom, {0, 0, 255, 255}, 0);

    // And a texture the renderer made keeps the orientation.
    const Image again = renderer().renderToTexture(Image::fromTexture(texture, TextureOrientation::bottomFirst),
                                                   {0, 0, 4, 4}, TextureFormat::rgba8);
    // The renderer's own texture must still read red on top.
    auto [againTop, againBottom] = topAndBottom(again);
    expectBytesNear(againTop, kRed, 0);
}

TEST_F(LeafTest, AClampedTextureHoldsItsEdgeColourUpToItsExtentWhenScaledUp)
{
    // Column 0 red, the rest blue, rendered for recipe region (3, 1, 4, 4);
    // doubled, the leaf covers (6, 2, 8, 8).
    const Image painted = Image::fromPixelBuffer(paintedBuffer(4, 4, [](int x, int) {
                              return x == 0 ? std::array<double, 4>{1, 0, 0, 1} : std::array<double, 4>{0, 0, 1, 1};
                          })).transformed(Affine::translation(3, 1));
    const Rect region{3, 1, 4, 4};
    const Image clamped = renderer()
                              .renderToTexture(painted, region, TextureFormat::rgba16f, TextureEdge::clampToEdge)
                              .transformed(Affine::scale(2, 2));
    // The region is baked into a 4 × 4 clamped texture, and the scale stays an affine node above
    // it.
    ASSERT_EQ(clamped.describe(), "affine(leaf:texture 4x4 clamped)");
    // Read with a margin of two pixels: read pixel (i, j) is recipe pixel
    // (4 + i, j), so the extent is i = 2..9, j = 2..9.
    const Rect bounds{4, 0, 12, 12};
    const auto pixels = read(clamped, bounds);
    // Columns 2 and 9 are the first and last inside the doubled extent; 1 and 10 lie just outside
    // it.
    for (int j = 2; j <= 9; ++j) {
        expectColorNear(pixels.atRecipe(2, j), {1, 0, 0, 1}, 1e-3, "left edge");
        expectColorNear(pixels.atRecipe(9, j), {0, 0, 1, 1}, 1e-3, "right edge");
        expectColorNear(pixels.atRecipe(1, j), {0, 0, 0, 0}, 1e-3, "left of the extent");
        expectColorNear(pixels.atRecipe(10, j), {0, 0, 0, 0}, 1e-3, "right of the extent");
    }
    // Starts at column 5, clear of the red column and its bilinear blend with blue.
    for (int i = 5; i <= 9; ++i) {
        expectColorNear(pixels.atRecipe(i, 2), {0, 0, 1, 1}, 1e-3, "bottom edge");
        expectColorNear(pixels.atRecipe(i, 9), {0, 0, 1, 1}, 1e-3, "top edge");
        expectColorNear(pixels.atRecipe(i, 1), {0, 0, 0, 0}, 1e-3, "below the extent");
        expectColorNear(pixels.atRecipe(i, 10), {0, 0, 0, 0}, 1e-3, "above the extent");
    }
    // Inside, sampling stays bilinear: a quarter of the way from texel 0 to 1.
    expectColorNear(pixels.atRecipe(3, 5), {0.75, 0, 0.25, 1}, 2e-3, "inside");

    // The default leaf still fades its outermost texels into transparency.
    const Image faded = renderer().renderToTexture(painted, region).transformed(Affine::scale(2, 2));
    const auto soft = read(faded, bounds);
    // Read column 2 samples the texture a quarter texel inside its left side. In the default leaf
    // that quarter of the weight falls on transparency: alpha 0.75. Clamped, the same offset at
    // column 3 gave a 3 : 1 red–blue mix.
    expectColorNear(soft.atRecipe(2, 5), {0.75, 0, 0, 0.75}, 2e-3, "faded left edge");
    expectColorNear(soft.atRecipe(6, 9), {0, 0, 0.75, 0.75}, 2e-3, "faded top edge");
}

TEST_F(LeafTest, OpaqueMarkedBufferIgnoresItsFourthByte)
{
    // The alpha given is 0, but the buffer is marked opaque, so reads must show alpha 1.
    const auto buffer = solidBuffer(4, 4, {0.2, 0.4, 0.6, 0}, true);
    const auto pixels = read(Image::fromPixelBuffer(buffer), {0, 0, 4, 4});
    expectColorNear(pixels.at(1, 1), {0.2, 0.4, 0.6, 1}, 1.0 / 255);
    expectColorNear(pixels.at(0, 0), {0.2, 0.4, 0.6, 1}, 1.0 / 255);
    // Outside it stays transparent.
    expectColorNear(read(Image::fromPixelBuffer(buffer), {4, 4, 2, 2}).at(1, 1), {0, 0, 0, 0}, 1e-3);
}

TEST_F(LeafTest, UploadsOncePerBufferAndNeverHitsAReusedAddress)
{
    const auto buffer = solidBuffer(4, 4, {1, 0, 0, 1});
    // Both sides of the composite use one buffer, read twice; one upload in all shows a cache per
    // buffer.
    const Image twice = Image::fromPixelBuffer(buffer).sourceOver(Image::fromPixelBuffer(buffer));
    const auto before = renderer().stats().uploads;
    read(twice, {0, 0, 4, 4});
    read(twice, {0, 0, 4, 4});
    EXPECT_EQ(renderer().stats().uploads - before, 1u);

    // A new buffer object always uploads, whatever its address.
    for (int i = 0; i < 3; ++i) {
        // A fresh buffer may land at a freed address, and a different green each time would expose
        // a stale cached texture.
        const auto fresh = solidBuffer(4, 4, {0, double(i) / 2, 1, 1});
        const auto pixels = read(Image::fromPixelBuffer(fresh), {0, 0, 4, 4});
        expectColorNear(pixels.at(1, 1), {0, double(i) / 2, 1, 1}, 1.0 / 255);
    }
    // One upload from before plus three here.
    EXPECT_EQ(renderer().stats().uploads - before, 4u);
}

TEST_F(LeafTest, TextureDroppedOnAnotherThreadIsDeletedAtTheNextFrame)
{
    auto texture = Texture::create(context(), 2, 2, TextureFormat::rgba8);
    const unsigned name = texture->name();
    // The context is not current on this thread, so the deletion is only queued.
    std::thread([t = std::move(texture)]() mutable { t.reset(); }).join();
    EXPECT_TRUE(glIsTexture(name));
    // Rendering a frame on the context thread runs the queued deletion.
    read(Image::constantColor({1, 1, 1, 1}), {0, 0, 1, 1});
    EXPECT_FALSE(glIsTexture(name));
}

TEST_F(LeafTest, TextureOfAnotherContextDrawsTransparent)
{
    auto other = EglSurfacelessContext::create();
    // Creating `other` made it current, so the fixture's context must be made current again before
    // drawing.
    auto foreign = Texture::create(*other, 2, 2, TextureFormat::rgba8);
    ASSERT_TRUE(context().makeCurrent());
    {
        const Image image = Image::fromTexture(std::move(foreign), TextureOrientation::bottomFirst)
                                .sourceOver(Image::constantColor({0, 1, 0, 1}).cropped({0, 0, 2, 2}));
        // The foreign texture adds nothing, leaving only the green beneath.
        expectColorNear(read(image, {0, 0, 2, 2}).at(0, 0), {0, 1, 0, 1}, 1e-3);
    }
    // The texture was dropped where `other` was not current, so `other` is made current to run
    // that deletion before it is destroyed.
    ASSERT_TRUE(other->makeCurrent());
    other->runDeferredDeletions();
    other.reset();
    ASSERT_TRUE(context().makeCurrent());
}

}  // namespace
}  // namespace kel::gfx
