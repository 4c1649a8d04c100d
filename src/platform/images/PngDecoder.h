#pragma once

#include "platform/Result.h"

#include <QImage>

#include <cstdint>
#include <span>

namespace kel::images {

// True when `bytes` start with the PNG signature.
bool hasPngSignature(std::span<const std::uint8_t> bytes);

// Decodes PNG bytes with libpng itself. Qt's PNG reader lets libpng print its
// errors to stderr ("libpng error: Read Error" for a cut file); here every
// libpng error ends the decode and becomes the Error's message, and warnings
// are dropped. The image is QImage::Format_RGBA8888, or Format_RGBA64 for
// 16-bit samples (neither premultiplied), rows top first, the size the file
// gives: palettes, grey and low bit depths are expanded, and no gamma or
// colour conversion is made, so the pixels are those Qt's reader gives. A
// file whose image data ends early fails; what follows the image data is not
// read. An image wider or taller than `maxSide` or of more than `maxPixels`
// pixels is refused from its header, before anything is allocated for it.
// Thread-safe.
Result<QImage> decodePng(std::span<const std::uint8_t> bytes, int maxSide, std::int64_t maxPixels);

}  // namespace kel::images
