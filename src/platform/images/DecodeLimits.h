#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kel::images {

// What one decode of a picture from outside may take: checked against the
// size the file states before the picture is allocated, so a file of a few
// bytes cannot claim gigabytes.
struct DecodeLimits {
    // On either axis, as the file states it (before any scaling).
    int maxSide = 0;
    // The decoded picture, at the bytes per pixel it is decoded at (8 for
    // 16-bit samples), before any scaling.
    std::int64_t maxBytes = 0;
};

// Image files for layers and file thumbnails. 512 MiB admits 16384 × 8192 at
// 8 bits a channel and 8192 × 8192 at 16; a decode holds its picture about
// twice while it converts it, and the layer's texture is one more copy, so
// the process grows by less than 1.5 GiB for any one file. A side above
// 65535 (JPEG's own limit) only serves to make libpng's row buffers large.
inline constexpr DecodeLimits kImageFileLimits{65535, std::int64_t(512) << 20};

// Thumbnails stored in the library file. Those this program makes are at
// most 96 pixels on a side; these are decoded on the main thread at start, up
// to 255 of them, so they are kept small: 256 × 256 at 8 bits a channel.
inline constexpr DecodeLimits kStoredThumbnailLimits{256, 256 * 256 * 4};

// Why a width × height picture decoded at `bytesPerPixel` is over `limits`
// ("image of 12000 × 12000 at 8 bytes a pixel needs 1099 MiB, more than the
// limit of 512 MiB"); none when it is within them.
std::optional<std::string> overLimits(const DecodeLimits& limits, std::int64_t width, std::int64_t height,
                                      int bytesPerPixel);

}  // namespace kel::images
