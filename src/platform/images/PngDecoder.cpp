#include "platform/images/PngDecoder.h"

#include <QSysInfo>
#include <png.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace kel::images {
namespace {

// What the callbacks share with the decode: the bytes still to read and the
// first error.
struct Source {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t offset = 0;
    char error[256] = {};
};

// libpng's error handler: it must not return, so it records the message and
// jumps back to the setjmp in readImage(). Nothing with a destructor lives in
// the frames it jumps over (libpng's own and these callbacks).
[[noreturn]] void onError(png_structp png, png_const_charp message)
{
    auto* source = static_cast<Source*>(png_get_error_ptr(png));
    std::strncpy(source->error, message ? message : "unknown error", sizeof source->error - 1);
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp)
{
}

void onRead(png_structp png, png_bytep out, png_size_t length)
{
    auto* source = static_cast<Source*>(png_get_io_ptr(png));
    if (length > source->size - source->offset)
        png_error(png, "the file ends early");
    std::memcpy(out, source->data + source->offset, length);
    source->offset += length;
}

// The libpng calls, between a setjmp and the longjmp of an error: only
// objects without destructors are made in here, and `image`, which outlives
// a jump, belongs to the caller. False after an error (in source.error).
bool readImage(png_structp png, png_infop info, png_uint_32 maxSide, std::int64_t maxPixels, QImage& image)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_info(png, info);
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int depth = 0;
    int colourType = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colourType, nullptr, nullptr, nullptr);
    if (width > maxSide || height > maxSide ||
        static_cast<std::int64_t>(width) * static_cast<std::int64_t>(height) > maxPixels)
        png_error(png, "the image is too large");

    const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    if (colourType == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (colourType == PNG_COLOR_TYPE_GRAY && depth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (transparency)
        png_set_tRNS_to_alpha(png);
    // 16-bit samples stay 16-bit, in this machine's byte order, as Qt keeps
    // them: rounding to 8 bits before premultiplying would be off by one.
    const bool wide = depth == 16;
    if (wide && QSysInfo::ByteOrder == QSysInfo::LittleEndian)
        png_set_swap(png);
    if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    if ((colourType & PNG_COLOR_MASK_ALPHA) == 0 && !transparency)
        png_set_add_alpha(png, wide ? 0xffff : 0xff, PNG_FILLER_AFTER);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != std::size_t(width) * (wide ? 8 : 4))
        png_error(png, "unexpected row layout");

    image = QImage(static_cast<int>(width), static_cast<int>(height),
                   wide ? QImage::Format_RGBA64 : QImage::Format_RGBA8888);
    if (image.isNull())
        png_error(png, "out of memory");
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < height; ++y)
            png_read_row(png, image.scanLine(static_cast<int>(y)), nullptr);
    return true;
}

}  // namespace

bool hasPngSignature(std::span<const std::uint8_t> bytes)
{
    return bytes.size() >= 8 && png_sig_cmp(bytes.data(), 0, 8) == 0;
}

Result<QImage> decodePng(std::span<const std::uint8_t> bytes, int maxSide, std::int64_t maxPixels)
{
    if (!hasPngSignature(bytes))
        return Error{"not a PNG file"};
    Source source{bytes.data(), bytes.size(), 0, {}};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, onError, onWarning);
    if (!png)
        return Error{"PNG decoder could not start"};
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return Error{"PNG decoder could not start"};
    }
    // The limits are checked in readImage(), with a message of our own.
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_set_read_fn(png, &source, onRead);
    QImage image;
    const bool read = readImage(png, info, static_cast<png_uint_32>(std::max(maxSide, 0)), maxPixels, image);
    png_destroy_read_struct(&png, &info, nullptr);
    if (!read)
        return Error{std::string("PNG file unreadable: ") + source.error};
    return image;
}

}  // namespace kel::images
