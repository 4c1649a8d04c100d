#include "platform/images/DecodeLimits.h"

#include <fmt/format.h>

#include <cstdint>

namespace kel::images {
namespace {

// Large amounts in MiB (rounded up), small ones exactly.
std::string inUnits(std::int64_t bytes)
{
    constexpr std::int64_t kMiB = 1 << 20;
    if (bytes >= 16 * kMiB || bytes % kMiB == 0)
        return fmt::format("{} MiB", (bytes + kMiB - 1) / kMiB);
    if (bytes % 1024 == 0)
        return fmt::format("{} KiB", bytes / 1024);
    return fmt::format("{} bytes", bytes);
}

}  // namespace

std::optional<std::string> overLimits(const DecodeLimits& limits, std::int64_t width, std::int64_t height,
                                      int bytesPerPixel)
{
    if (width > limits.maxSide || height > limits.maxSide)
        return fmt::format("image of {} × {} is larger than {} on a side", width, height, limits.maxSide);
    // Sides come from 32-bit fields: the pixel count fits, the bytes may not.
    const std::int64_t pixels = width * height;
    if (pixels > limits.maxBytes / bytesPerPixel) {
        const std::int64_t bytes = pixels > INT64_MAX / bytesPerPixel ? INT64_MAX : pixels * bytesPerPixel;
        return fmt::format("image of {} × {} at {} bytes a pixel needs {}, more than the limit of {}", width, height,
                           bytesPerPixel, inUnits(bytes), inUnits(limits.maxBytes));
    }
    return std::nullopt;
}

}  // namespace kel::images
