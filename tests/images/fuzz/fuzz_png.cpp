// libFuzzer target: any bytes as a PNG file, decoded with the limits of
// stored thumbnails and then with those of image files. A decoding error is
// a fine answer; a crash, a sanitizer report, a leak, libFuzzer's memory
// limit, or an image of another size than its header gives are findings.

#include "platform/images/PngDecoder.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The header chunk's width and height: the chunks from the signature on are
// walked as libpng reads them, since others may come first.
bool headerSize(const std::uint8_t* data, std::size_t size, std::uint32_t& width, std::uint32_t& height)
{
    const auto word = [&](std::size_t at) {
        return (std::uint32_t(data[at]) << 24) | (std::uint32_t(data[at + 1]) << 16) |
               (std::uint32_t(data[at + 2]) << 8) | std::uint32_t(data[at + 3]);
    };
    std::size_t at = 8;
    while (at + 16 <= size && std::memcmp(data + at + 4, "IHDR", 4) != 0)
        at += std::size_t(word(at)) + 12;
    if (at + 16 > size)
        return false;
    width = word(at + 8);
    height = word(at + 12);
    return true;
}

void check(const std::uint8_t* data, std::size_t size, const kel::images::DecodeLimits& limits)
{
    const auto decoded = kel::images::decodePng({data, size}, limits);
    if (!decoded)
        return;
    const QImage& image = decoded.value();
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    if (!headerSize(data, size, width, height) || image.isNull() || std::uint32_t(image.width()) != width ||
        std::uint32_t(image.height()) != height || image.width() > limits.maxSide ||
        image.height() > limits.maxSide || image.sizeInBytes() > limits.maxBytes) {
        std::fprintf(stderr, "decoded %d x %d from a header that says otherwise\n", image.width(), image.height());
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    check(data, size, kel::images::kStoredThumbnailLimits);
    check(data, size, kel::images::kImageFileLimits);
    return 0;
}
