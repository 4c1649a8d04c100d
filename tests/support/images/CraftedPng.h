#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace kel::test {

// One PNG chunk: length, type, data and CRC. `claimedLength` is written in
// place of the data's length, for a chunk that says it is larger than it is.
std::vector<std::uint8_t> pngChunk(std::string_view type, std::span<const std::uint8_t> data,
                                   std::optional<std::uint32_t> claimedLength = std::nullopt);

// A PNG written by hand, for pictures an encoder would not make: any size in
// the header with few rows of image data behind it, chunks that lie about
// their length, no end.
struct CraftedPng {
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    int depth = 8;
    int colourType = 6;  // RGBA
    bool interlaced = false;
    // Chunks between the header (and palette) and the image data.
    std::vector<std::uint8_t> extraChunks;
    // Zero rows (of the whole image, as for a non-interlaced one) in the
    // compressed image data; all rows when none.
    std::optional<std::uint32_t> rowsOfData;
    bool withEnd = true;
};

// A palette of two entries is written for colour type 3.
std::vector<std::uint8_t> craftPng(const CraftedPng& picture);

}  // namespace kel::test
