#include "platform/images/PngDecoder.h"

#include "platform/images/LargeBufferPages.h"

#include <QSysInfo>
#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace kel::images {
namespace {

// Chunks the decoder does not use are skipped as they are read, whatever
// their size; one claiming more than this is no picture's metadata (colour
// profiles and EXIF run to a few hundred KiB) and ends the decode at once.
// IDAT is streamed and has a limit of its own, from the image size.
constexpr png_alloc_size_t kMaxChunkBytes = 16 << 20;

// libpng's own allocations: two rows at 8 bytes a pixel (a row is at most
// 65535 pixels here), zlib's window and the structs.
constexpr std::size_t kMaxLibpngBytes = 8 << 20;

// What the callbacks share with the decode: where the bytes come from, what
// libpng holds, and the first error.
struct Source {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t offset = 0;
    std::FILE* file = nullptr;  // read instead of data when set
    std::size_t allocated = 0;
    bool overBudget = false;
    const DecodeControl* control = nullptr;  // for a decode from a file
    char error[256] = {};
};

void setError(Source& source, const char* message)
{
    std::strncpy(source.error, message, sizeof source.error - 1);
}

// libpng's error handler: it must not return, so it records the message and
// jumps back to the setjmp in readImage(). Nothing with a destructor lives in
// the frames it jumps over (libpng's own and these callbacks).
[[noreturn]] void onError(png_structp png, png_const_charp message)
{
    auto* source = static_cast<Source*>(png_get_error_ptr(png));
    // An allocation refused by onMalloc comes back as "Out of memory" or a
    // zlib error; say which limit it was.
    setError(*source, source->overBudget ? "libpng's buffers would pass 8 MiB"
                                         : (message ? message : "unknown error"));
    png_longjmp(png, 1);
}

// Warnings are dropped, but one: libpng only warns about an ancillary chunk
// that claims more than kMaxChunkBytes and then reads through it to skip it,
// which for a file as large as its claim takes as long as reading it all.
void onWarning(png_structp png, png_const_charp message)
{
    if (message && std::strstr(message, "chunk data is too large"))
        png_error(png, message);
}

void onRead(png_structp png, png_bytep out, png_size_t length)
{
    auto* source = static_cast<Source*>(png_get_io_ptr(png));
    if (source->file) {
        if (std::fread(out, 1, length, source->file) != length)
            png_error(png, std::ferror(source->file) ? "the file cannot be read" : "the file ends early");
        return;
    }
    if (length > source->size - source->offset)
        png_error(png, "the file ends early");
    std::memcpy(out, source->data + source->offset, length);
    source->offset += length;
}

// Each block carries its size in front, so that onFree can take it off the
// count.
constexpr std::size_t kBlockHeader = alignof(std::max_align_t);

png_voidp onMalloc(png_structp png, png_alloc_size_t size)
{
    auto* source = static_cast<Source*>(png_get_mem_ptr(png));
    if (size > kMaxLibpngBytes - std::min(source->allocated, kMaxLibpngBytes)) {
        source->overBudget = true;
        return nullptr;
    }
    auto* block = static_cast<std::uint8_t*>(std::malloc(kBlockHeader + size));
    if (!block)
        return nullptr;
    std::memcpy(block, &size, sizeof size);
    source->allocated += size;
    return block + kBlockHeader;
}

void onFree(png_structp png, png_voidp pointer)
{
    if (!pointer)
        return;
    auto* block = static_cast<std::uint8_t*>(pointer) - kBlockHeader;
    png_alloc_size_t size = 0;
    std::memcpy(&size, block, sizeof size);
    static_cast<Source*>(png_get_mem_ptr(png))->allocated -= size;
    std::free(block);
}

// Records why a picture of this header is over the limits; true when it is
// within them. Kept out of readImage(): the reason is a std::string.
bool withinLimits(Source& source, const DecodeLimits& limits, png_uint_32 width, png_uint_32 height, int depth)
{
    const auto over = overLimits(limits, width, height, depth == 16 ? 8 : 4);
    if (over)
        setError(source, over->c_str());
    return !over;
}

// The libpng calls, between a setjmp and the longjmp of an error: only
// objects without destructors are made in here, and `image`, which outlives
// a jump, belongs to the caller. False after an error (in source.error).
bool readImage(png_structp png, png_infop info, Source& source, const DecodeLimits& limits, QImage& image)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_info(png, info);
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int depth = 0;
    int colourType = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colourType, nullptr, nullptr, nullptr);
    if (!withinLimits(source, limits, width, height, depth))
        return false;
    if (source.control && !source.control->admits(static_cast<int>(width), static_cast<int>(height))) {
        setError(source, "held back");
        return false;
    }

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
    adviseHugePages(image.bits(), static_cast<std::size_t>(image.sizeInBytes()));
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < height; ++y) {
            if (source.control && source.control->stopRequested()) {
                setError(source, "stopped");
                return false;
            }
            png_read_row(png, image.scanLine(static_cast<int>(y)), nullptr);
        }
    return true;
}

Result<QImage> decode(Source& source, const DecodeLimits& limits)
{
    png_structp png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &source, onError, onWarning, &source,
                                               onMalloc, onFree);
    if (!png)
        return Error{"PNG decoder could not start"};
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return Error{"PNG decoder could not start"};
    }
    // The size limits are checked in readImage(), with a message of our own.
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    // Text, colour profiles, EXIF and the rest are never used: skipped
    // without being stored, and any chunk but IDAT that claims more than this
    // ends the decode before a byte of it is allocated.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_set_chunk_malloc_max(png, kMaxChunkBytes);
    png_set_read_fn(png, &source, onRead);
    QImage image;
    const bool read = readImage(png, info, source, limits, image);
    png_destroy_read_struct(&png, &info, nullptr);
    if (!read)
        return Error{std::string("PNG file unreadable: ") + source.error};
    return image;
}

}  // namespace

bool hasPngSignature(std::span<const std::uint8_t> bytes)
{
    return bytes.size() >= 8 && png_sig_cmp(bytes.data(), 0, 8) == 0;
}

Result<QImage> decodePng(std::span<const std::uint8_t> bytes, const DecodeLimits& limits)
{
    if (!hasPngSignature(bytes))
        return Error{"not a PNG file"};
    Source source;
    source.data = bytes.data();
    source.size = bytes.size();
    return decode(source, limits);
}

Result<QImage> decodePng(std::FILE* file, const DecodeLimits& limits, const DecodeControl& control)
{
    Source source;
    source.file = file;
    source.control = &control;
    return decode(source, limits);
}

}  // namespace kel::images
