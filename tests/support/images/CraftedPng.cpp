/*
 * Builds PNG byte streams by hand: pngChunk frames data as a chunk with a zlib CRC, and craftPng
 * writes signature, header, optional palette, the extra chunks verbatim, one IDAT of deflated zero
 * rows and, if asked, IEND. Nothing is validated, so sizes, colour types or depths the standard
 * forbids are written as given.
 */
#include "support/images/CraftedPng.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace kel::test {
namespace {

void appendWord(std::vector<std::uint8_t>& out, std::uint32_t word)
{
    // Big-endian, as PNG stores integers: 0x0102 becomes 00 00 01 02.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(std::uint8_t(word >> shift));
}

int channels(int colourType)
{
    // Samples per pixel for PNG colour types 0, 2, 3 and 4; 6 and any other value count as 4.
    switch (colourType) {
    case 0: return 1;
    case 2: return 3;
    case 3: return 1;
    case 4: return 2;
    default: return 4;
    }
}

}  // namespace

std::vector<std::uint8_t> pngChunk(std::string_view type, std::span<const std::uint8_t> data,
                                   std::optional<std::uint32_t> claimedLength)
{
    std::vector<std::uint8_t> out;
    appendWord(out, claimedLength.value_or(std::uint32_t(data.size())));
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), data.begin(), data.end());
    // The CRC covers type and data but not the length field, so a false claimedLength still leaves
    // a matching CRC.
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type.data()), uInt(type.size()));
    crc = crc32(crc, data.data(), uInt(data.size()));
    appendWord(out, std::uint32_t(crc));
    return out;
}

std::vector<std::uint8_t> craftPng(const CraftedPng& picture)
{
    std::vector<std::uint8_t> out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<std::uint8_t> header;
    appendWord(header, picture.width);
    appendWord(header, picture.height);
    header.insert(header.end(), {std::uint8_t(picture.depth), std::uint8_t(picture.colourType), 0, 0,
                                 std::uint8_t(picture.interlaced ? 1 : 0)});
    const auto append = [&](const std::vector<std::uint8_t>& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); };
    append(pngChunk("IHDR", header));
    if (picture.colourType == 3)
        append(pngChunk("PLTE", std::array<std::uint8_t, 6>{0, 0, 0, 255, 255, 255}));
    append(picture.extraChunks);

    // Zero rows, each a filter byte and its samples, compressed as a stream.
    const std::size_t rowBytes =
        1 + (std::size_t(picture.width) * channels(picture.colourType) * picture.depth + 7) / 8;
    // Capped at the height: rowsOfData 5 with height 3 writes 3 rows.
    const std::uint32_t rows = std::min(picture.rowsOfData.value_or(picture.height), picture.height);
    // Each row is rowBytes zeros: width 3 in RGBA at depth 8 gives 1 + 96/8 = 13.
    const std::vector<std::uint8_t> row(rowBytes, 0);
    z_stream stream{};
    if (deflateInit(&stream, Z_BEST_COMPRESSION) != Z_OK)
        throw std::runtime_error("deflateInit failed");
    std::vector<std::uint8_t> compressed;
    std::array<std::uint8_t, 65536> buffer{};
    // One pass per row, plus a last pass with no input and Z_FINISH that flushes the stream; the
    // inner loop keeps draining deflate while it fills the whole 64 KiB buffer.
    for (std::uint32_t y = 0; y <= rows; ++y) {
        const bool last = y == rows;
        stream.next_in = const_cast<Bytef*>(row.data());
        stream.avail_in = last ? 0 : uInt(row.size());
        do {
            stream.next_out = buffer.data();
            stream.avail_out = uInt(buffer.size());
            deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
            compressed.insert(compressed.end(), buffer.data(), buffer.data() + (buffer.size() - stream.avail_out));
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    append(pngChunk("IDAT", compressed));
    if (picture.withEnd)
        append(pngChunk("IEND", {}));
    return out;
}

}  // namespace kel::test
