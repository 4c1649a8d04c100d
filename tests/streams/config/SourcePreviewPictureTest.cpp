/*
 * Checks the picture a source preview draws from a frame. It covers fitting the frame inside the
 * preview with black bars, scaling up small frames, and converting colours the way a layer does.
 * It also checks the shared preview context, which draws into CPU buffers and reports a refused
 * context once. The picture tests read results back through GlTestFixture. The context tests use
 * the process-wide context, and each releases or resets it before ending.
 */
#include "streams/config/SourcePreviewContext.h"
#include "streams/config/SourcePreviewPicture.h"

#include "platform/LogCapture.h"
#include "platform/PixelBuffer.h"
#include "support/GlTestFixture.h"

#include <gtest/gtest.h>

namespace kel::streams {
namespace {

using test::expectColorNear;
using test::GlTestFixture;

constexpr std::array<double, 4> kRed{1, 0, 0, 1};
constexpr std::array<double, 4> kBlue{0, 0, 1, 1};
constexpr std::array<double, 4> kBlack{0, 0, 0, 1};

// Only for its buffer helpers, which are protected.
struct Buffers : GlTestFixture {
    using GlTestFixture::paintedBuffer;
};

// The top half is red and the bottom half blue, so a flipped picture shows up as swapped colours.
std::shared_ptr<const PixelBuffer> redOverBlue(int width, int height)
{
    return Buffers::paintedBuffer(width, height, [height](int, int y) { return y < height / 2 ? kRed : kBlue; });
}

// Fills a UYVY frame whose 4-byte groups each cover two pixels as Cb, Y, Cr, Y. Both lumas are
// equal, so the frame is one flat colour.
std::shared_ptr<const PixelBuffer> uyvyFrame(int width, int height, std::uint8_t y, std::uint8_t cb, std::uint8_t cr)
{
    auto buffer = PixelBuffer::make(PixelFormat::uyvy, width, height);
    for (int row = 0; row < height; ++row)
        for (int x = 0; x < width / 2; ++x) {
            std::uint8_t* px = buffer->row(row) + 4 * x;
            px[0] = cb;
            px[1] = y;
            px[2] = cr;
            px[3] = y;
        }
    return std::move(*buffer).publish();
}

class SourcePreviewPictureTest : public GlTestFixture {
protected:
    // Draws the frame into a w×h picture, 640×480 by default, and reads back the whole rectangle.
    Pixels preview(std::shared_ptr<const PixelBuffer> frame, int w = 640, int h = 480)
    {
        return read(sourcePreviewPicture(std::move(frame), w, h), {0, 0, static_cast<double>(w),
                                                                  static_cast<double>(h)});
    }
};

// 1920×1080 scaled to 640 wide is 360 tall, leaving (480 − 360) / 2 = 60 black rows above and
// below. Rows 58 and 421 fall in the bars; rows 61 and 418 fall just inside the picture.
TEST_F(SourcePreviewPictureTest, LandscapeFrameIsLetterboxedWithItsTopOnTop)
{
    const Pixels p = preview(redOverBlue(1920, 1080));
    for (int y : {0, 58, 421, 479})
        expectColorNear(p.at(320, y), kBlack, 0.01, "bar");
    expectColorNear(p.at(320, 61), kRed, 0.01, "top half");
    expectColorNear(p.at(5, 61), kRed, 0.01, "left edge");
    expectColorNear(p.at(320, 418), kBlue, 0.01, "bottom half");
}

// 1080×1920 scaled to 480 tall is 270 wide, leaving (640 − 270) / 2 = 185 black columns on each
// side. The picture spans x 185 to 454, so 183 and 456 are bar while 187 and 452 are picture.
TEST_F(SourcePreviewPictureTest, PortraitFrameIsPillarboxed)
{
    const Pixels p = preview(redOverBlue(1080, 1920));
    for (int x : {0, 183, 456, 639})
        expectColorNear(p.at(x, 100), kBlack, 0.01, "bar");
    for (int x : {187, 320, 452}) {
        expectColorNear(p.at(x, 100), kRed, 0.01, "top");
        expectColorNear(p.at(x, 400), kBlue, 0.01, "bottom");
    }
}

// 64×48 has the same 4:3 shape as 640×480, so it scales ten times with no bars.
TEST_F(SourcePreviewPictureTest, SmallFrameIsScaledUpToFill)
{
    const Pixels p = preview(solidBuffer(64, 48, kRed));
    for (auto [x, y] : {std::pair{10, 10}, {629, 10}, {10, 469}, {629, 469}, {320, 240}})
        expectColorNear(p.at(x, y), kRed, 0.01, "near a corner or centre");
    // Like a layer, the frame's outermost texels soften towards its edge; no
    // black bar is left.
    for (auto [x, y] : {std::pair{0, 0}, {639, 0}, {0, 479}, {639, 479}})
        EXPECT_GT(p.at(x, y)[0], 0.2f) << x << ", " << y;
}

TEST_F(SourcePreviewPictureTest, FramesLookAsOnALayer)
{
    // The two frames use different Y, Cb and Cr values that both come out red. That happens only
    // if the matrix is chosen by width, as the labels state.
    const Pixels hd = preview(uyvyFrame(1280, 720, 63, 102, 240));
    expectColorNear(hd.at(320, 240), kRed, 3.0 / 255, "BT.709 from 1280 wide");
    const Pixels sd = preview(uyvyFrame(640, 360, 81, 90, 240));
    expectColorNear(sd.at(320, 240), kRed, 3.0 / 255, "BT.601 below");

    // BGRX: the fourth byte means nothing and must not make the frame clear.
    auto bgrx = PixelBuffer::make(PixelFormat::bgra8, 8, 6);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) {
            std::uint8_t* px = bgrx->row(y) + 4 * x;
            px[0] = 0, px[1] = 255, px[2] = 0, px[3] = 0;
        }
    // Marked opaque, the zero fourth bytes must be ignored, so the result is full green with alpha
    // 1.
    bgrx->setOpaque(true);
    expectColorNear(preview(std::move(*bgrx).publish()).at(320, 240), {0, 1, 0, 1}, 0.01, "BGRX");

    // A null frame gives an all-black picture, checked with zero tolerance.
    const Pixels none = preview(nullptr);
    expectColorNear(none.at(0, 0), kBlack, 0.0, "no frame");
    expectColorNear(none.at(320, 240), kBlack, 0.0, "no frame");
}

// The preview's own context draws the same picture and reads it back top row
// first, as the view paints it.
TEST(SourcePreviewContextTest, DrawsIntoBuffersTheViewCanPaint)
{
    // Clears any refusal left by another test, so shared() can create the context.
    SourcePreviewContext::refuseForTesting(std::nullopt);
    SourcePreviewContext* context = SourcePreviewContext::shared();
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(SourcePreviewContext::shared(), context) << "one per process";

    SourcePreviewTarget target;
    const auto picture = context->draw(redOverBlue(1920, 1080), 640, 480, target);
    ASSERT_NE(picture, nullptr);
    ASSERT_EQ(picture->width(), 640);
    ASSERT_EQ(picture->height(), 480);
    const auto bgra = [&](int x, int y) {
        const std::uint8_t* px = picture->row(y) + 4 * x;
        return std::array<int, 4>{px[0], px[1], px[2], px[3]};
    };
    // The buffer holds BGRA bytes and row 0 is the top row. Row 10 is in the top bar, and red at
    // row 61 reads as bytes 0, 0, 255, 255.
    EXPECT_EQ(bgra(320, 10), (std::array<int, 4>{0, 0, 0, 255}));
    EXPECT_EQ(bgra(320, 61), (std::array<int, 4>{0, 0, 255, 255})) << "red on top";
    EXPECT_EQ(bgra(320, 418), (std::array<int, 4>{255, 0, 0, 255}));

    // Two buffers: one shown, one drawn; a third while both are held is skipped.
    const auto second = context->draw(nullptr, 640, 480, target);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(context->draw(nullptr, 640, 480, target), nullptr);
    // A zero width gets no buffer either.
    EXPECT_EQ(context->draw(nullptr, 0, 480, target), nullptr);
    // Drops the process-wide context, so the next test starts without it.
    SourcePreviewContext::releaseShared();
}

TEST(SourcePreviewContextTest, RefusedContextIsReportedOncePerProcess)
{
    LogCapture capture;
    // While refused, shared() returns null on every call but logs the reason only once, at info
    // level.
    SourcePreviewContext::refuseForTesting("no OpenGL 4.5 core");
    EXPECT_EQ(SourcePreviewContext::shared(), nullptr);
    EXPECT_EQ(SourcePreviewContext::shared(), nullptr);
    const auto lines = capture.linesOf("SourcePreview");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, spdlog::level::info);
    EXPECT_EQ(lines[0].text, "Source previews are off: no OpenGL 4.5 core");
    // Lifts the refusal for the tests that follow.
    SourcePreviewContext::refuseForTesting(std::nullopt);
}

}  // namespace
}  // namespace kel::streams
