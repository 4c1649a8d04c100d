// libFuzzer target: any bytes as a PNG file. A decoding error is a fine
// answer; a crash, a sanitizer report, a leak or an image of another size
// than its header gives are findings.

#include "platform/images/PngDecoder.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    constexpr int kMaxSide = 1024;
    const auto decoded = kel::images::decodePng({data, size}, kMaxSide, 1 << 18);
    if (!decoded)
        return 0;
    const QImage& image = decoded.value();
    // The header chunk's width and height: the chunks from the signature on
    // are walked as libpng reads them, since others may come first.
    const auto word = [&](std::size_t at) {
        return (std::uint32_t(data[at]) << 24) | (std::uint32_t(data[at + 1]) << 16) |
               (std::uint32_t(data[at + 2]) << 8) | std::uint32_t(data[at + 3]);
    };
    std::size_t at = 8;
    while (at + 16 <= size && std::memcmp(data + at + 4, "IHDR", 4) != 0)
        at += std::size_t(word(at)) + 12;
    if (at + 16 > size || image.isNull() || std::uint32_t(image.width()) != word(at + 8) ||
        std::uint32_t(image.height()) != word(at + 12) || image.width() > kMaxSide || image.height() > kMaxSide) {
        std::fprintf(stderr, "decoded %d x %d from a header that says otherwise\n", image.width(), image.height());
        std::abort();
    }
    return 0;
}
