/*
 * Tests Thumbnail, which holds a premultiplied image together with its PNG bytes. fromImage
 * encodes a QImage; fromPNG keeps the given bytes and decodes them under a size limit. The last
 * test feeds crafted PNGs through a library file and LibraryPersistenceStore. It checks that each
 * is refused with a logged reason and without a large rise in memory use.
 */
#include "library/Thumbnail.h"
#include "library/persistence/LibraryPersistenceStore.h"
#include "platform/Base64.h"
#include "platform/LogCapture.h"

#include "support/FileText.h"
#include "support/StderrCapture.h"
#include "support/TempDir.h"
#include "support/images/CraftedPng.h"

#include <QBuffer>
#include <QImageWriter>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/resource.h>

using kel::library::Thumbnail;

namespace {

// Encodes into memory through QBuffer and returns the bytes as a vector, the form that fromPNG
// takes.
std::vector<std::uint8_t> pngBytes(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    EXPECT_TRUE(writer.write(image));
    return {bytes.begin(), bytes.end()};
}

// Pixels vary by position and every alpha is 255. Premultiplying then changes nothing, so the
// comparisons after conversion to ARGB32 can demand exact equality.
QImage pattern(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgba(x * 7 % 256, y * 11 % 256, (x + y) % 256, 255));
    return image;
}

}  // namespace

TEST(ThumbnailTest, FromImageEncodesPngOfTheSamePixels)
{
    const QImage source = pattern(96, 54);
    const auto thumbnail = Thumbnail::fromImage(source);
    ASSERT_TRUE(thumbnail);
    EXPECT_EQ(thumbnail->image().format(), QImage::Format_ARGB32_Premultiplied);
    ASSERT_NE(thumbnail->pngData(), nullptr);
    const auto& png = *thumbnail->pngData();
    QImage decoded;
    ASSERT_TRUE(decoded.loadFromData(png.data(), static_cast<int>(png.size()), "png"));
    EXPECT_EQ(decoded.convertToFormat(QImage::Format_ARGB32), source);
    EXPECT_EQ(thumbnail->image().convertToFormat(QImage::Format_ARGB32), source);

    // A null QImage gives no thumbnail.
    EXPECT_FALSE(Thumbnail::fromImage(QImage()));
}

TEST(ThumbnailTest, FromPngKeepsTheBytesAndRefusesWhatItShouldNotDecode)
{
    const QImage source = pattern(40, 30);
    const auto bytes = pngBytes(source);
    const auto thumbnail = Thumbnail::fromPNG(bytes);
    ASSERT_TRUE(thumbnail);
    ASSERT_NE(thumbnail->pngData(), nullptr);
    EXPECT_EQ(*thumbnail->pngData(), bytes);
    EXPECT_EQ(thumbnail->image().convertToFormat(QImage::Format_ARGB32), source);

    // 256 on a side is accepted; 257 wide is refused below, as is 2000 × 2000.
    const auto atLimit = Thumbnail::fromPNG(pngBytes(QImage(256, 256, QImage::Format_RGB32)));
    ASSERT_TRUE(atLimit);
    EXPECT_EQ(atLimit->image().size(), QSize(256, 256));

    EXPECT_FALSE(Thumbnail::fromPNG(pngBytes(QImage(2000, 2000, QImage::Format_RGB32))));
    EXPECT_FALSE(Thumbnail::fromPNG(pngBytes(QImage(257, 8, QImage::Format_RGB32))));
    EXPECT_FALSE(Thumbnail::fromPNG({'g', 'a', 'r', 'b', 'a', 'g', 'e'}));
    EXPECT_FALSE(Thumbnail::fromPNG({}));
    auto truncated = bytes;
    truncated.resize(truncated.size() / 2);
    // Captures stderr so the test can see whether the PNG decoder printed its own error text for
    // the truncated input.
    kel::test::StderrCapture stderrCapture;
    EXPECT_FALSE(Thumbnail::fromPNG(truncated));
    // The log line, and no "libpng error: Read Error" beside it.
    EXPECT_EQ(stderrCapture.text().find("libpng"), std::string::npos) << stderrCapture.text();

    // Other formats are not decoded from the library file.
    QByteArray bmp;
    QBuffer buffer(&bmp);
    buffer.open(QIODevice::WriteOnly);
    // A valid BMP of the same pixels must still be refused, because only PNG is decoded.
    ASSERT_TRUE(source.save(&buffer, "bmp"));
    EXPECT_FALSE(Thumbnail::fromPNG({bmp.begin(), bmp.end()}));
}

// Thumbnails in a library file that claim far more than they weigh: each is
// refused with its reason, logged once, without taking what it claims.
TEST(ThumbnailTest, HostileStoredThumbnailsAreRefusedWithTheirReason)
{
    using kel::test::CraftedPng;
    using kel::test::craftPng;
    // Builds a chunk of the given type that holds 32 bytes but states a length of 0x7fffffff,
    // about 2 GiB, then cuts off its last four bytes.
    const auto claiming = [](const char* type) {
        auto chunk = kel::test::pngChunk(type, std::vector<std::uint8_t>(32, 'x'), 0x7fffffff);
        chunk.resize(chunk.size() - 4);
        return chunk;
    };
    // Each reason is the exact logged text. For the 16-bit case, 256 × 256 × 8 bytes = 524,288
    // bytes = 512 KiB, twice the 256 KiB limit.
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* reason;
    } cases[] = {
        {"text chunk claiming 2 GiB", craftPng({.extraChunks = claiming("tEXt")}), "tEXt: chunk data is too large"},
        {"compressed text claiming 2 GiB", craftPng({.extraChunks = claiming("zTXt")}),
         "zTXt: chunk data is too large"},
        {"16 bits a channel at 256 × 256", craftPng({256, 256, 16, 6, false, {}, 16, false}),
         "image of 256 × 256 at 8 bytes a pixel needs 512 KiB, more than the limit of 256 KiB"},
        {"palette bomb", craftPng({65535, 65535, 1, 3, false, {}, 16, false}),
         "image of 65535 × 65535 is larger than 256 on a side"},
        {"interlaced, 16-bit grey", craftPng({12000, 12000, 16, 0, true, {}, 4, false}),
         "image of 12000 × 12000 is larger than 256 on a side"},
        {"cut in its image data", craftPng({.width = 96, .height = 54, .rowsOfData = 10, .withEnd = false}),
         "the file ends early"},
    };
    kel::test::TempDir dir;
    nlohmann::json records = nlohmann::json::array();
    // Each crafted PNG goes base64-encoded into its own image record, so loading runs the store's
    // whole path from file text to bytes.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        records.push_back({{"index", i + 1},
                           {"path", "/pictures/" + std::to_string(i) + ".png"},
                           {"kind", "image"},
                           {"thumbnailPNGData", kel::encodeBase64(cases[i].bytes)}});
    const auto file = dir / "library_slots.json";
    kel::test::writeFileText(file, records.dump());

    kel::LogCapture log;
    // Peak resident size is read before and after. ru_maxrss counts in KiB on Linux, so the bound
    // allows 64 MiB of growth against claims of gigabytes.
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const auto loaded = kel::library::LibraryPersistenceStore(file).load();
    ASSERT_EQ(loaded.records.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        ASSERT_TRUE(loaded.records[i].thumbnailPNGData);
        EXPECT_FALSE(Thumbnail::fromPNG(*loaded.records[i].thumbnailPNGData));
    }
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024);  // KiB; each claims gigabytes

    // Exactly one Thumbnail log line per case, in case order, each carrying that case's reason.
    const auto lines = log.linesOf("Thumbnail");
    ASSERT_EQ(lines.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(lines[i].text, std::string("Stored thumbnail not used: PNG file unreadable: ") + cases[i].reason);
}
