/*
 * Checks that FrameConverter turns decoded frames into BGRA pixel buffers correctly. Each test
 * writes or takes a fixture clip and decodes its first frame through VideoFile and VideoDecoder.
 * It then converts that frame with the stream's colour-space and range tags and reads single
 * pixels back. The cases cover the YUV matrix and range chosen from the tags, untagged streams,
 * exact RGB sources, premultiplied alpha and an odd width.
 */
#include "platform/PixelBuffer.h"
#include "platform/video/FrameConverter.h"
#include "platform/video/VideoDecoder.h"
#include "platform/video/VideoFile.h"
#include "support/video/VideoFixtureWriter.h"
#include "VideoFixtures.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using kel::test::VideoFixtures;
using kel::test::VideoFixtureWriter;
using namespace kel::video;

namespace {

// Deleter that lets a unique_ptr free the AVFrame with av_frame_free, which takes the pointer's
// address.
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};

// Decodes the first frame of `path` and converts it as playback does.
std::shared_ptr<const kel::PixelBuffer> firstFrameOf(const std::filesystem::path& path)
{
    auto file = VideoFile::open(path.string());
    // Each failure is reported with ADD_FAILURE and a null result, so callers check the pointer
    // with ASSERT_TRUE before they read pixels.
    if (!file) {
        ADD_FAILURE() << path << ": " << file.error().message;
        return nullptr;
    }
    auto decoder = VideoDecoder::open(*file.value());
    if (!decoder) {
        ADD_FAILURE() << decoder.error().message;
        return nullptr;
    }
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    if (decoder.value()->next(frame.get()) != VideoDecoder::Status::frame) {
        ADD_FAILURE() << "no frame in " << path;
        return nullptr;
    }
    const AVCodecParameters* par = file.value()->stream()->codecpar;
    // The converter takes its tags from the stream's codec parameters, not from the decoded frame.
    FrameConverter converter(FrameConverter::StreamTags{par->color_space, par->color_range});
    auto buffer = kel::PixelBuffer::make(kel::PixelFormat::bgra8, frame->width, frame->height);
    EXPECT_TRUE(buffer.ok());
    const auto converted = converter.convert(*frame, buffer.value());
    EXPECT_TRUE(converted.ok()) << (converted.ok() ? "" : converted.error().message);
    // The buffer is returned even when conversion failed, since the EXPECT checks above do not
    // leave the function.
    return std::move(buffer.value()).publish();
}

// Returns pixel (x, y) in memory order B, G, R, A; going through row(y) keeps any row padding out
// of the offset.
std::array<int, 4> bgraAt(const kel::PixelBuffer& buffer, int x, int y)
{
    const std::uint8_t* p = buffer.row(y) + 4 * x;
    return {p[0], p[1], p[2], p[3]};
}

// One colour case: the picture size, the stream tags, and the matrix and range used to make the
// YUV values, which the converter must pick again from those tags.
struct ColourCase {
    int width;
    int height;
    int tag;    // AVColorSpace written into the stream
    int range;  // AVColorRange written into the stream
    bool yuvBt709;
    bool yuvFull;
};

}  // namespace

TEST(FrameConverterTest, YuvPatchesComeBackWithTheMatrixAndRangeOfTheirTag)
{
    const std::array<std::array<std::uint8_t, 3>, 3> colours = {{{200, 30, 60}, {40, 180, 90}, {70, 90, 220}}};
    // Without tags, 1280 × 720 is expected to use BT.709 and 640 × 360 BT.601, both in video
    // range; only the AVCOL_RANGE_JPEG case is full range.
    const std::vector<ColourCase> cases = {
        {1280, 720, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, true, false},
        {640, 360, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, true, false},
        {1280, 720, AVCOL_SPC_SMPTE170M, AVCOL_RANGE_MPEG, false, false},
        {1280, 720, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_UNSPECIFIED, true, false},
        {640, 360, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_UNSPECIFIED, false, false},
        {640, 360, AVCOL_SPC_BT709, AVCOL_RANGE_JPEG, true, true},
    };
    for (const auto& c : cases) {
        const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height) + " tag " +
                                 std::to_string(c.tag) + " range " + std::to_string(c.range);
        // Three 16 × 16 patches on a grey ground.
        kel::test::YuvImage image(c.width, c.height);
        const auto ground = kel::test::rgbToYuv({128, 128, 128}, c.yuvBt709, c.yuvFull);
        image.fillRect(0, 0, c.width, c.height, ground.y, ground.u, ground.v);
        for (int i = 0; i < 3; ++i) {
            const auto yuv = kel::test::rgbToYuv(colours[i], c.yuvBt709, c.yuvFull);
            // Patch i covers x from 64 + 32i to 80 + 32i and y from 64 to 80; for example, patch 1
            // spans x 96 to 112. All bounds are even, as fillRect needs for the half-size chroma.
            image.fillRect(64 + 32 * i, 64, 80 + 32 * i, 80, yuv.y, yuv.u, yuv.v);
        }
        VideoFixtureWriter::H264Options options;
        options.colorSpace = c.tag;
        options.colorRange = c.range;
        const auto path = VideoFixtures::get().scratch("colour.mp4");
        VideoFixtureWriter::writeH264(path, {image}, options);

        const auto buffer = firstFrameOf(path);
        ASSERT_TRUE(buffer) << name;
        for (int i = 0; i < 3; ++i) {
            // Samples each patch 8 pixels in from its edge, away from the chroma at its border;
            // for example, patch 2 is read at x 136.
            const auto bgra = bgraAt(*buffer, 72 + 32 * i, 72);
            // In BGRA order, index 2 is red, 1 is green and 0 is blue; a tolerance of 3 allows for
            // rounding in the two conversions.
            EXPECT_NEAR(bgra[2], colours[i][0], 3) << name << " patch " << i << " red";
            EXPECT_NEAR(bgra[1], colours[i][1], 3) << name << " patch " << i << " green";
            EXPECT_NEAR(bgra[0], colours[i][2], 3) << name << " patch " << i << " blue";
            EXPECT_EQ(bgra[3], 255) << name;
        }
    }
}

TEST(FrameConverterTest, RgbSourcesConvertExactlyWithoutAMatrix)
{
    const auto buffer = firstFrameOf(VideoFixtures::get().count30);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->format(), kel::PixelFormat::bgra8);
    // In count30, frame 0 has grey level 0 and its top two rows red, so row 0 must be pure red and
    // row 10 black; a picture turned upside down would fail here.
    EXPECT_EQ(bgraAt(*buffer, 5, 0), (std::array<int, 4>{0, 0, 255, 255})) << "top row red: orientation kept";
    EXPECT_EQ(bgraAt(*buffer, 5, 10), (std::array<int, 4>{0, 0, 0, 255}));
}

TEST(FrameConverterTest, AlphaIsPremultiplied)
{
    const auto buffer = firstFrameOf(VideoFixtures::get().alpha);
    ASSERT_TRUE(buffer);
    const auto bgra = bgraAt(*buffer, 8, 8);
    // A premultiplied pixel has its colour channels scaled by alpha; the expected red and alpha
    // are both 128, while blue and green stay 0.
    EXPECT_NEAR(bgra[0], 0, 1);
    EXPECT_NEAR(bgra[1], 0, 1);
    EXPECT_NEAR(bgra[2], 128, 1);
    EXPECT_NEAR(bgra[3], 128, 1);
}

TEST(FrameConverterTest, OddWidthKeepsEveryRowInPlace)
{
    const auto buffer = firstFrameOf(VideoFixtures::get().odd);
    ASSERT_TRUE(buffer);
    ASSERT_EQ(buffer->width(), 33);
    ASSERT_EQ(buffer->height(), 19);
    // Pixel (x, y) must be B 100, G 13y, R 7x; for example, (32, 18) gives B 100, G 234, R 224. A
    // row that starts at the wrong offset would shift its pixels and add to the mismatches.
    int mismatches = 0;
    for (int y = 0; y < 19; ++y)
        for (int x = 0; x < 33; ++x)
            if (bgraAt(*buffer, x, y) != std::array<int, 4>{100, 13 * y, 7 * x, 255})
                ++mismatches;
    EXPECT_EQ(mismatches, 0);
}
