// Pictures made to cost more than they weigh: each is refused from what it
// states, with its reason, before the memory it claims is taken.

#include "platform/images/ImageFileDecoder.h"
#include "platform/images/PngDecoder.h"

#include "support/TempDir.h"
#include "support/images/CraftedPng.h"

#include <gtest/gtest.h>
#include <png.h>

#include <sys/resource.h>

#include <cmath>
#include <fstream>
#include <string>

namespace kel::images {
namespace {

using test::CraftedPng;
using test::craftPng;
using test::pngChunk;

constexpr std::uint32_t kTwoGiB = 0x7fffffff;

long peakResidentKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

std::vector<std::uint8_t> claiming(const char* type, std::uint32_t length)
{
    const std::vector<std::uint8_t> start(32, 'x');
    auto chunk = pngChunk(type, start, length);
    chunk.resize(chunk.size() - 4);  // the claimed length runs past the end: no CRC where it would be
    return chunk;
}

struct Hostile {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::string fileReason;       // with kImageFileLimits
    std::string thumbnailReason;  // with kStoredThumbnailLimits
};

// The side of the largest square within `limits` at 4 bytes a pixel: twice
// too large at 16 bits a channel.
std::uint32_t squareSide(const DecodeLimits& limits)
{
    return std::uint32_t(std::sqrt(double(limits.maxBytes / 4)));
}

std::vector<Hostile> hostilePictures()
{
    const std::uint32_t fileSide = squareSide(kImageFileLimits);
    const std::uint32_t thumbnailSide = squareSide(kStoredThumbnailLimits);
    // A header of that size and 16 zero rows of image data behind it.
    const auto bomb = [](std::uint32_t side, int depth, int colourType, bool interlaced) {
        return craftPng({side, side, depth, colourType, interlaced, {}, 16, false});
    };
    auto cutInItsClaim = craftPng({});
    cutInItsClaim.resize(33);  // signature and header
    const auto idat = claiming("IDAT", kTwoGiB);
    cutInItsClaim.insert(cutInItsClaim.end(), idat.begin(), idat.end());
    const std::string tooLarge = "chunk data is too large";
    const std::string overFileLimit = " at 8 bytes a pixel needs 1024 MiB, more than the limit of 512 MiB";
    return {
        {"text chunk claiming 2 GiB", craftPng({.extraChunks = claiming("tEXt", kTwoGiB)}), "tEXt: " + tooLarge,
         "tEXt: " + tooLarge},
        {"compressed text claiming 2 GiB", craftPng({.extraChunks = claiming("zTXt", kTwoGiB)}), "zTXt: " + tooLarge,
         "zTXt: " + tooLarge},
        {"private chunk claiming 2 GiB", craftPng({.extraChunks = claiming("prVt", kTwoGiB)}), "prVt: " + tooLarge,
         "prVt: " + tooLarge},
        {"image data claiming 2 GiB", cutInItsClaim, "IDAT: " + tooLarge, "IDAT: " + tooLarge},
        {"16 bits a channel, at the image file limit's side", bomb(fileSide, 16, 6, false),
         "image of 11585 × 11585" + overFileLimit, "larger than 256 on a side"},
        // Within the image file limits: decoded as far as its data goes.
        {"16 bits a channel, at the stored thumbnail limit's side", bomb(thumbnailSide, 16, 6, false),
         "the file ends early", "image of 256 × 256 at 8 bytes a pixel needs 512 KiB, more than the limit of 256 KiB"},
        {"palette bomb, 1 bit a pixel", bomb(65535, 1, 3, false),
         "image of 65535 × 65535 at 4 bytes a pixel needs 16384 MiB, more than the limit of 512 MiB",
         "larger than 256 on a side"},
        {"interlaced, 16-bit grey", bomb(fileSide, 16, 0, true), "image of 11585 × 11585" + overFileLimit,
         "larger than 256 on a side"},
        {"cut in its image data", craftPng({.width = 200, .height = 200, .rowsOfData = 10, .withEnd = false}),
         "the file ends early", "the file ends early"},
    };
}

TEST(HostilePicturesTest, EachIsRefusedWithItsReasonWithoutTakingWhatItClaims)
{
    test::TempDir dir;
    const long peakBefore = peakResidentKiB();
    for (const auto& picture : hostilePictures()) {
        SCOPED_TRACE(picture.name);
        const auto asThumbnail = decodePng(picture.bytes, kStoredThumbnailLimits);
        ASSERT_FALSE(asThumbnail);
        EXPECT_NE(asThumbnail.error().message.find(picture.thumbnailReason), std::string::npos)
            << asThumbnail.error().message;
        const auto path = dir / "picture.png";
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(picture.bytes.data()), std::streamsize(picture.bytes.size()));
        const auto asFile = ImageFileDecoder::decode(path, 16384);
        ASSERT_FALSE(asFile);
        EXPECT_NE(asFile.error().message.find(picture.fileReason), std::string::npos) << asFile.error().message;
    }
    // Each claims gigabytes; together they may take a few rows.
    EXPECT_LT(peakResidentKiB() - peakBefore, 64 * 1024);
}

// What the decoder skips is skipped, not refused: text, a profile it cannot
// parse and a large private chunk leave the picture as it is.
TEST(HostilePicturesTest, ChunksThatAreNotUsedDoNotStopAPicture)
{
    std::vector<std::uint8_t> extra;
    for (const auto& chunk : {pngChunk("tEXt", std::vector<std::uint8_t>{'a', 0, 'b'}),
                              pngChunk("iCCP", std::vector<std::uint8_t>(300, 0xee)),
                              pngChunk("prVt", std::vector<std::uint8_t>(1 << 20, 7))})
        extra.insert(extra.end(), chunk.begin(), chunk.end());
    const auto bytes = craftPng({.width = 3, .height = 2, .extraChunks = extra});
    for (const auto& limits : {kStoredThumbnailLimits, kImageFileLimits}) {
        const auto decoded = decodePng(bytes, limits);
        ASSERT_TRUE(decoded) << decoded.error().message;
        EXPECT_EQ(decoded->size(), QSize(3, 2));
        EXPECT_EQ(decoded->pixel(2, 1), 0u);  // the crafted rows are zero: transparent black
    }
}

}  // namespace
}  // namespace kel::images
