#pragma once

#include "platform/Result.h"
#include "platform/images/DecodeControl.h"
#include "platform/images/DecodeLimits.h"

#include <QImage>

#include <cstdint>
#include <cstdio>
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
// read.
//
// What the decode allocates is bounded whatever the file says: a picture over
// `limits` (counted at 4 bytes a pixel, 8 for 16-bit samples) is refused from
// its header, before anything is allocated for it; every chunk but IHDR,
// PLTE, tRNS, IDAT and IEND is skipped unread, and one claiming more than
// 16 MiB is refused; libpng's own buffers (rows, zlib) may take 8 MiB at most.
// Thread-safe.
Result<QImage> decodePng(std::span<const std::uint8_t> bytes, const DecodeLimits& limits);

// As decodePng, reading `file` from where it stands as the decode goes, so
// that a large file is never held whole. The file is not closed. `control`
// is asked to admit the picture once its header is read, and its stop is
// checked between rows.
Result<QImage> decodePng(std::FILE* file, const DecodeLimits& limits, const DecodeControl& control = {});

}  // namespace kel::images
