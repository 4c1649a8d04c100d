/*
 * Checks decodePng against Qt's own PNG reader, its error messages for cut or damaged files, and
 * its size limits. Test inputs are built in memory. encodeWithQt saves Qt images as PNG bytes,
 * encodeWithLibpng writes the interlaced and transparent-grey kinds Qt cannot, and gradient
 * supplies a 23 × 17 picture whose colour and alpha vary. Every comparison goes through
 * premultiplied, so two images with the same visible pixels compare equal whatever format each
 * decoder returns. The damaged-file test also sends the same bytes through ImageFileDecoder from a
 * temporary file and captures stderr while both decodes run.
 */
#include "platform/images/ImageFileDecoder.h"
#include "platform/images/PngDecoder.h"

#include "support/StderrCapture.h"
#include "support/TempDir.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImageReader>
#include <QImageWriter>
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace kel::images {
namespace {

std::vector<std::uint8_t> encodeWithQt(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // A failed write marks the test as failed but still returns whatever bytes were written, so
    // the caller carries on with a vector that may be empty.
    EXPECT_TRUE(QImageWriter(&buffer, "png").write(image));
    return {bytes.begin(), bytes.end()};
}

// What Qt writes cannot be interlaced, nor grey with a transparent value:
// libpng writes those. `rows` holds each row packed as the PNG stores it.
std::vector<std::uint8_t> encodeWithLibpng(int width, int height, int depth, int colourType, bool interlaced,
                                           const std::vector<std::vector<std::uint8_t>>& rows,
                                           std::optional<std::uint16_t> transparentGrey = std::nullopt)
{
    std::vector<std::uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng hands each piece of output to this callback, which appends it to out through the io
    // pointer; no flush callback is given.
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t length) {
            auto* bytes = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
            bytes->insert(bytes->end(), data, data + length);
        },
        nullptr);
    // The rows must already be packed for this depth and colour type; for example, 1-bit grey 13
    // pixels wide needs 2 bytes a row.
    png_set_IHDR(png, info, width, height, depth, colourType, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color_16 transparent{};
    // For grey images the tRNS chunk holds one grey sample, and pixels equal to it become fully
    // transparent.
    if (transparentGrey) {
        transparent.gray = *transparentGrey;
        png_set_tRNS(png, info, nullptr, 0, &transparent);
    }
    // libpng reads the rows through these pointers, so both pointers and rows must stay alive
    // until png_write_png returns; they do, because both outlive this call.
    std::vector<png_bytep> pointers;
    for (const auto& row : rows)
        pointers.push_back(const_cast<png_bytep>(row.data()));
    png_set_rows(png, info, pointers.data());
    // The identity transform writes the rows unchanged, and libpng does the Adam7 interlacing when
    // the header asks for it.
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

QImage premultiplied(const QImage& image)
{
    // One common form for comparison: decoders may return different formats for the same picture,
    // and once premultiplied, fully transparent pixels compare equal whatever colour they held.
    return image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
}

QImage readWithQt(const std::vector<std::uint8_t>& bytes)
{
    QImage image;
    EXPECT_TRUE(image.loadFromData(bytes.data(), static_cast<int>(bytes.size()), "png"));
    return image;
}

// A picture with a gradient in every channel, translucent on the right.
QImage gradient(QImage::Format format)
{
    // Worked pixel: at x=22, y=16 the colour is red 242, green 240, blue 352 % 256 = 96, alpha 40
    // + 16 × 9 = 184; columns 0 to 11 are opaque.
    QImage image(23, 17, QImage::Format_RGBA8888);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixelColor(x, y, QColor(x * 11, y * 15, (x * y) % 256, x < 12 ? 255 : 40 + y * 9));
    // The conversion lets one picture be saved as RGB, grey, palette or 16-bit PNG.
    return image.convertToFormat(format);
}

// Every kind of PNG gives the pixels Qt's own reader gives, so moving PNG
// decoding to libpng changes no picture.
TEST(PngDecoderTest, EveryKindOfPngDecodesAsQtReadsIt)
{
    // 13 pixels at 1 bit fill 2 bytes, so the low 3 bits of each row's second byte are padding.
    std::vector<std::vector<std::uint8_t>> greyRows(9, std::vector<std::uint8_t>(2));  // 1 bit, 13 wide
    for (int y = 0; y < 9; ++y)
        greyRows[y] = {std::uint8_t(0xa5 ^ (y * 37)), std::uint8_t(0xf0 >> (y % 4))};
    // Each row is 7 pixels × 4 channels × 2 bytes = 56 bytes of 16-bit RGBA.
    std::vector<std::vector<std::uint8_t>> wideRows(11, std::vector<std::uint8_t>(7 * 8));  // RGBA 16-bit
    for (int y = 0; y < 11; ++y)
        for (int i = 0; i < 7 * 8; ++i)
            wideRows[y][i] = std::uint8_t(y * 23 + i * 41);

    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"rgba", encodeWithQt(gradient(QImage::Format_ARGB32))},
        {"rgb", encodeWithQt(gradient(QImage::Format_RGB32))},
        {"palette", encodeWithQt(gradient(QImage::Format_ARGB32).convertToFormat(QImage::Format_Indexed8))},
        {"grey", encodeWithQt(gradient(QImage::Format_Grayscale8))},
        {"grey 16-bit", encodeWithQt(gradient(QImage::Format_Grayscale16))},
        {"rgba 16-bit", encodeWithQt(gradient(QImage::Format_RGBA64))},
        {"1-bit grey, interlaced, one value transparent",
         encodeWithLibpng(13, 9, 1, PNG_COLOR_TYPE_GRAY, true, greyRows, 1)},
        {"rgba 16-bit interlaced", encodeWithLibpng(7, 11, 16, PNG_COLOR_TYPE_RGB_ALPHA, true, wideRows)},
    };
    // The fixed cases and every seed file become name and bytes pairs, so all of them are checked
    // by the same loop.
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> all;
    for (const auto& c : cases)
        all.emplace_back(c.name, c.bytes);
    // The fuzzing seeds: a palette with transparency, 16-bit grey interlaced,
    // a gamma that must not be applied.
    for (const auto& entry : std::filesystem::directory_iterator(KEL_PNG_FUZZ_SEEDS_DIR)) {
        std::ifstream in(entry.path(), std::ios::binary);
        all.emplace_back(entry.path().filename().string(),
                         std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {}));
    }
    // The check is strictly greater, so an empty seed folder fails the test instead of passing on
    // the fixed cases alone.
    ASSERT_GT(all.size(), std::size(cases));
    for (const auto& c : all) {
        SCOPED_TRACE(c.first);
        QImage expected = premultiplied(readWithQt(c.second));
        expected.setColorSpace(QColorSpace());  // Qt notes a gamma chunk; the pixels stay as stored either way
        // The limits are 64 on a side and 64 × 64 × 8 = 32768 bytes; the largest fixed case, 23 ×
        // 17 at 8 bytes a pixel, needs 3128 bytes.
        const auto decoded = decodePng(c.second, DecodeLimits{64, 64 * 64 * 8});
        ASSERT_TRUE(decoded) << decoded.error().message;
        EXPECT_EQ(premultiplied(decoded.value()), expected);
    }
}

// libpng's messages about a damaged file become the reason, never a line
// on stderr ("libpng error: Read Error" from Qt's reader before).
TEST(PngDecoderTest, ADamagedPngGivesAReasonAndPrintsNothing)
{
    test::TempDir dir;
    const auto good = encodeWithQt(gradient(QImage::Format_ARGB32));
    // The signature (8 bytes), the chunk length (4), the chunk type (4) and the IHDR data (13) put
    // the first CRC byte at offset 29.
    auto badChecksum = good;
    badChecksum[29] ^= 0xff;  // the IHDR chunk's CRC
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* reason;
    } cases[] = {
        {"signature only", {good.begin(), good.begin() + 8}, "the file ends early"},
        {"cut in the header", {good.begin(), good.begin() + 20}, "the file ends early"},
        {"cut in the image data", {good.begin(), good.begin() + good.size() / 2}, "the file ends early"},
        {"header checksum wrong", badChecksum, "IHDR: CRC error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = dir / "damaged.png";
        // The same bytes are written to a file so that ImageFileDecoder's path can be compared
        // with the in-memory one.
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(c.bytes.data()), c.bytes.size());
        // The capture covers both decodes, so text from either one reaching stderr would show up
        // in text().
        test::StderrCapture stderrCapture;
        const auto direct = decodePng(c.bytes, DecodeLimits{64, 64 * 64 * 8});
        const auto fromFile = ImageFileDecoder::decode(file, 64);
        EXPECT_EQ(stderrCapture.text(), "");
        ASSERT_FALSE(direct);
        EXPECT_EQ(direct.error().message, std::string("PNG file unreadable: ") + c.reason);
        ASSERT_FALSE(fromFile);
        // Reading from a file must give the same message as decoding in memory.
        EXPECT_EQ(fromFile.error().message, direct.error().message);
    }
}

TEST(PngDecoderTest, LimitsAreCheckedFromTheHeader)
{
    const auto bytes = encodeWithQt(gradient(QImage::Format_ARGB32));  // 23 × 17, decoded at 4 bytes a pixel
    // Limits exactly equal to the image pass: 23 on a side and 23 × 17 × 4 = 1564 bytes.
    EXPECT_TRUE(decodePng(bytes, DecodeLimits{23, 23 * 17 * 4}));
    const struct {
        DecodeLimits limits;
        const char* reason;
    } cases[] = {
        {{22, 1 << 20}, "image of 23 × 17 is larger than 22 on a side"},
        {{64, 23 * 17 * 4 - 1}, "image of 23 × 17 at 4 bytes a pixel needs 1564 bytes, more than the limit of 1563 bytes"},
    };
    for (const auto& c : cases) {
        const auto refused = decodePng(bytes, c.limits);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message, std::string("PNG file unreadable: ") + c.reason);
    }
    // Bytes that do not start with the PNG signature are refused, even under generous limits.
    EXPECT_FALSE(decodePng(std::vector<std::uint8_t>{'G', 'I', 'F', '8', '9', 'a', 0, 0}, DecodeLimits{64, 1 << 20}));
}

}  // namespace
}  // namespace kel::images
