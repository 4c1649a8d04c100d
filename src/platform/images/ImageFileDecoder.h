#pragma once

#include "platform/Result.h"
#include "platform/images/DecodeControl.h"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace kel::images {

// A decoded still image: RGBA8, premultiplied alpha, rows top first, each
// row exactly 4 × width bytes.
struct DecodedImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

// Decodes image files (PNG, JPEG, TIFF, HEIC and whatever else Qt reads) for
// layers and thumbnails; PNG through PngDecoder, so that a damaged file gives
// its reason here instead of a libpng line on stderr. EXIF orientation is
// applied; no colour management. An image larger than `maxSide` on either
// axis is decoded scaled down to fit, aspect kept. Anything but a regular file
// (FIFO, device, directory) is refused before opening, since reading it could
// block. Stateless and thread-safe; failures come back as an Error whose
// message is the reason.
//
// `control` is asked to admit the picture once its size is known (before
// its pixels are allocated, but for a reader that cannot tell its size
// beforehand), and its stop ends the decode: between rows of a PNG, and
// before and after each step of the other formats, whose readers cannot be
// cut.
class ImageFileDecoder {
public:
    static Result<DecodedImage> decode(const std::filesystem::path& path, int maxSide,
                                       const DecodeControl& control = {});
};

}  // namespace kel::images
