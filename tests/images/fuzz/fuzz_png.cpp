// libFuzzer target: any bytes as a PNG file. A decoding error is a fine
// answer; a crash, a sanitizer report, a leak, a message printed by libpng or
// an image of another size than its header gives are findings.

#include "platform/images/PngDecoder.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    constexpr int kMaxSide = 1024;
    const auto decoded = kel::images::decodePng({data, size}, kMaxSide, 1 << 18);
    if (!decoded)
        return 0;
    const QImage& image = decoded.value();
    // The header's width and height, big-endian at bytes 16 and 20.
    const auto header = [&](std::size_t at) {
        return (std::uint32_t(data[at]) << 24) | (std::uint32_t(data[at + 1]) << 16) |
               (std::uint32_t(data[at + 2]) << 8) | std::uint32_t(data[at + 3]);
    };
    if (size < 24 || image.isNull() || std::uint32_t(image.width()) != header(16) ||
        std::uint32_t(image.height()) != header(20) || image.width() > kMaxSide || image.height() > kMaxSide) {
        std::fprintf(stderr, "decoded %d x %d from a header that says otherwise\n", image.width(), image.height());
        std::abort();
    }
    return 0;
}
