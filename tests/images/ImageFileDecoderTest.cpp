/*
 * Writes pictures with Qt's image writer or libheif into a temporary folder, decodes them with
 * ImageFileDecoder::decode and checks the RGBA result. The second argument caps the side: an image
 * larger than that comes back scaled to fit. The checks cover rows coming out top first in every
 * format, the JPEG orientation tag being applied, translucent pixels being premultiplied, failures
 * carrying a reason, and a DecodeControl that is asked to admit the size and can stop the decode.
 * redTop and expectRedTop are the shared reference: a red band over blue, checked in the middle
 * column at the top and bottom rows.
 */
#include "platform/images/ImageFileDecoder.h"
#include "support/TempDir.h"

#include <QImage>
#include <QImageWriter>
#include <gtest/gtest.h>
#include <libheif/heif.h>

#include <sys/stat.h>

#include <fstream>
#include <stop_token>
#include <utility>
#include <vector>

namespace kel::images {
namespace {

class ImageFileDecoderTest : public ::testing::Test {
protected:
    // 16 × 16: the top four rows red, the rest blue, opaque.
    static QImage redTop()
    {
        QImage image(16, 16, QImage::Format_RGBA8888);
        image.fill(QColor(0, 0, 255));
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 16; ++x)
                image.setPixelColor(x, y, QColor(255, 0, 0));
        return image;
    }

    std::filesystem::path write(const QImage& image, const std::string& name, const char* format,
                                QImageIOHandler::Transformations transformation = QImageIOHandler::TransformationNone)
    {
        // Every file goes into the fixture's own TempDir, so cases cannot see each other's files.
        const auto path = m_dir.path() / name;
        QImageWriter writer(QString::fromStdString(path.string()), format);
        // Quality matters only for lossy formats; the JPEG checks still allow 12 levels of error.
        writer.setQuality(95);
        // Asks the writer to record an orientation, which the JPEG orientation test relies on.
        writer.setTransformation(transformation);
        // EXPECT, not ASSERT, because gtest's ASSERT macros cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(writer.write(image)) << writer.errorString().toStdString();
        return path;
    }

    std::filesystem::path writeBytes(const std::string& name, const std::string& bytes)
    {
        const auto path = m_dir.path() / name;
        // Writes the bytes as given, so an empty string makes an empty file.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // Encodes the red-top image as HEIC with libheif.
    std::filesystem::path writeHeic(const std::string& name)
    {
        // 64 × 64, so the red band is the top 16 rows (size / 4).
        const int size = 64;
        heif_context* context = heif_context_alloc();
        heif_encoder* encoder = nullptr;
        EXPECT_EQ(heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code, heif_error_Ok);
        heif_image* image = nullptr;
        heif_image_create(size, size, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image);
        heif_image_add_plane(image, heif_channel_interleaved, size, size, 8);
        int stride = 0;
        // Rows are addressed by the stride libheif reports, which may be more than width × 3.
        std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                std::uint8_t* p = plane + y * stride + x * 3;
                // Interleaved RGB: byte 0 is red and byte 2 is blue.
                p[0] = y < size / 4 ? 255 : 0;
                p[1] = 0;
                p[2] = y < size / 4 ? 0 : 255;
            }
        heif_encoder_set_lossy_quality(encoder, 95);
        EXPECT_EQ(heif_context_encode_image(context, image, encoder, nullptr, nullptr).code, heif_error_Ok);
        const auto path = m_dir.path() / name;
        EXPECT_EQ(heif_context_write_to_file(context, path.c_str()).code, heif_error_Ok);
        heif_image_release(image);
        heif_encoder_release(encoder);
        heif_context_free(context);
        return path;
    }

    static void expectRedTop(const Result<DecodedImage>& decoded, int tolerance)
    {
        ASSERT_TRUE(decoded.ok()) << decoded.error().message;
        const auto& image = decoded.value();
        // rgba is row-major at 4 bytes a pixel, with row 0 at the top.
        auto pixel = [&](int x, int y) { return &image.rgba[(std::size_t(y) * image.width + x) * 4]; };
        // The middle column keeps away from the edges, where lossy codecs spread colour.
        const std::uint8_t* top = pixel(image.width / 2, 0);
        EXPECT_NEAR(top[0], 255, tolerance);
        EXPECT_NEAR(top[2], 0, tolerance);
        const std::uint8_t* bottom = pixel(image.width / 2, image.height - 1);
        EXPECT_NEAR(bottom[0], 0, tolerance);
        EXPECT_NEAR(bottom[2], 255, tolerance);
        // Alpha must be exactly 255, even after lossy formats.
        EXPECT_EQ(top[3], 255);
    }

    test::TempDir m_dir;
};

TEST_F(ImageFileDecoderTest, EveryFormatComesOutTopFirst)
{
    // PNG and TIFF are lossless, so the tolerance is 0. The upper-case extensions must decode the
    // same as lower case.
    expectRedTop(ImageFileDecoder::decode(write(redTop(), "a.png", "png"), 16384), 0);
    expectRedTop(ImageFileDecoder::decode(write(redTop(), "b.TIFF", "tiff"), 16384), 0);
    expectRedTop(ImageFileDecoder::decode(write(redTop(), "c.JPG", "jpeg"), 16384), 12);
    expectRedTop(ImageFileDecoder::decode(writeHeic("d.heic"), 16384), 12);
    expectRedTop(ImageFileDecoder::decode(writeHeic("e.HEIC"), 16384), 12);
}

TEST_F(ImageFileDecoderTest, JpegExifOrientationIsApplied)
{
    // Stored turned a quarter anticlockwise (red on the left), tagged to be
    // shown turned a quarter clockwise: red on top again.
    QTransform turn;
    // In Qt's y-down coordinates, -90 degrees turns the image anticlockwise, putting the red band
    // in the left column, as the next line checks.
    turn.rotate(-90);
    const QImage stored = redTop().transformed(turn);
    ASSERT_EQ(stored.pixelColor(0, 8), QColor(255, 0, 0));
    // The decoder must undo the tag's quarter turn for red to be on top again.
    expectRedTop(ImageFileDecoder::decode(write(stored, "turned.jpeg", "jpeg", QImageIOHandler::TransformationRotate90),
                                          16384),
                 12);
}

TEST_F(ImageFileDecoderTest, TranslucentPixelsArePremultiplied)
{
    QImage image(2, 2, QImage::Format_RGBA8888);
    // Premultiplied at alpha 128: 200 × 128 / 255 ≈ 100, then 50 and 25, which the checks allow
    // within 1.
    image.fill(QColor(200, 100, 50, 128));
    const auto decoded = ImageFileDecoder::decode(write(image, "half.png", "png"), 16384);
    ASSERT_TRUE(decoded.ok());
    EXPECT_NEAR(decoded->rgba[0], 100, 1);
    EXPECT_NEAR(decoded->rgba[1], 50, 1);
    EXPECT_NEAR(decoded->rgba[2], 25, 1);
    EXPECT_EQ(decoded->rgba[3], 128);
}

TEST_F(ImageFileDecoderTest, OversizedImagesAreDecodedScaledToFit)
{
    QImage wide(64, 32, QImage::Format_RGBA8888);
    wide.fill(Qt::green);
    // A 64 × 32 image capped at 16 keeps its 2:1 shape: 16 × 8.
    const auto png = ImageFileDecoder::decode(write(wide, "wide.png", "png"), 16);
    ASSERT_TRUE(png.ok()) << png.error().message;
    EXPECT_EQ(png->width, 16);
    EXPECT_EQ(png->height, 8);
    // The 64 × 64 HEIC, capped at 32, becomes 32 × 32.
    const auto heic = ImageFileDecoder::decode(writeHeic("big.heic"), 32);
    ASSERT_TRUE(heic.ok()) << heic.error().message;
    EXPECT_EQ(heic->width, 32);
    EXPECT_EQ(heic->height, 32);
}

TEST_F(ImageFileDecoderTest, BadFilesGiveAReason)
{
    const auto png = write(redTop(), "good.png", "png");
    std::string bytes;
    {
        std::ifstream in(png, std::ios::binary);
        // The bytes of a good PNG, so the second half can be cut off below.
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    const auto fifo = m_dir.path() / "pipe.png";
    // A FIFO with no writer would block a read, so it must be turned away by its file type, like
    // the folder.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directory(m_dir.path() / "folder.png");

    struct Case {
        std::filesystem::path path;
        std::string reason;
    };
    const Case cases[] = {
        {m_dir.path() / "absent.png", "missing"},
        {fifo, "not a regular file"},
        {m_dir.path() / "folder.png", "not a regular file"},
        {writeBytes("empty.png", ""), "unreadable"},
        {writeBytes("text.png", "this is not an image"), "unreadable"},
        {writeBytes("truncated.png", bytes.substr(0, bytes.size() / 2)), "unreadable"},
        {writeBytes("fake.heic", std::string("\0\0\0\x18" "ftypheic\0\0\0\0mif1heic", 24) + "garbage"),
         "HEIF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.filename().string());
        const auto result = ImageFileDecoder::decode(c.path, 16384);
        ASSERT_FALSE(result.ok());
        EXPECT_NE(result.error().message.find(c.reason), std::string::npos) << result.error().message;
    }
}

// The control is asked once the size is known, before the pixels are
// allocated; a stop asked for then ends a PNG at its next row.
TEST_F(ImageFileDecoderTest, AControlHoldsADecodeBackOrStopsItBetweenRows)
{
    const auto png = write(redTop(), "steered.png", "png");
    const auto jpeg = write(redTop(), "steered.jpeg", "jpeg");
    struct Case {
        const char* name;
        std::filesystem::path path;
        bool admit;
        bool stopOnAdmission;
        const char* error;  // none: decoded
    };
    const Case cases[] = {
        {"png admitted", png, true, false, nullptr},
        {"png held back", png, false, false, "held back"},
        {"png stopped between rows", png, true, true, "stopped"},
        {"jpeg held back", jpeg, false, false, "held back"},
        {"jpeg stopped after its read", jpeg, true, true, "stopped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh stop source for each case, so a stop asked for in one case cannot reach the
        // next.
        std::stop_source stop;
        std::vector<std::pair<int, int>> asked;
        DecodeControl control;
        control.stop = stop.get_token();
        // Records the size it is asked about, asks for a stop if the case says so, and then
        // returns the case's verdict.
        control.admit = [&](int width, int height) {
            asked.emplace_back(width, height);
            if (c.stopOnAdmission)
                stop.request_stop();
            return c.admit;
        };
        const auto result = ImageFileDecoder::decode(c.path, 16384, control);
        // Every case, held back or not, asks exactly once, with the image's real 16 × 16 size.
        EXPECT_EQ(asked, (std::vector<std::pair<int, int>>{{16, 16}}));
        // A null error means the case expects a full, correct decode.
        if (!c.error) {
            expectRedTop(result, 0);
            continue;
        }
        ASSERT_FALSE(result.ok());
        EXPECT_NE(result.error().message.find(c.error), std::string::npos) << result.error().message;
    }
}

}  // namespace
}  // namespace kel::images
