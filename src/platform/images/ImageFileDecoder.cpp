#include "platform/images/ImageFileDecoder.h"

#include "platform/ReadWholeFile.h"
#include "platform/images/LargeBufferPages.h"
#include "platform/images/PngDecoder.h"

#include <QImage>
#include <QImageReader>
#include <libheif/heif.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>

namespace kel::images {

namespace {

// Qt's own check of what a reader allocates, in MiB; its default of 128
// refuses 8192 × 8192 RGBA.
void setQtAllocationLimit()
{
    static std::once_flag once;
    std::call_once(once, [] { QImageReader::setAllocationLimit(int(kImageFileLimits.maxBytes >> 20)); });
}

// Fitting size for a w × h image within maxSide, aspect kept.
std::pair<int, int> fitted(int width, int height, int maxSide)
{
    if (width <= maxSide && height <= maxSide)
        return {width, height};
    const double factor = double(maxSide) / std::max(width, height);
    return {std::clamp(int(std::lround(width * factor)), 1, maxSide),
            std::clamp(int(std::lround(height * factor)), 1, maxSide)};
}

// True for an ISO-BMFF file whose ftyp box names a HEIF brand (major or
// compatible).
bool isHeif(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::array<char, 64> header{};
    in.read(header.data(), header.size());
    const auto length = static_cast<std::size_t>(in.gcount());
    if (length < 16 || std::string_view(header.data() + 4, 4) != "ftyp")
        return false;
    const auto boxSize = static_cast<std::size_t>((std::uint8_t(header[0]) << 24) | (std::uint8_t(header[1]) << 16) |
                                                  (std::uint8_t(header[2]) << 8) | std::uint8_t(header[3]));
    const std::size_t end = std::min({boxSize, length, header.size()});
    auto heifBrand = [](std::string_view brand) {
        return brand == "heic" || brand == "heix" || brand == "mif1" || brand == "msf1";
    };
    if (heifBrand(std::string_view(header.data() + 8, 4)))
        return true;
    for (std::size_t at = 16; at + 4 <= end; at += 4)
        if (heifBrand(std::string_view(header.data() + at, 4)))
            return true;
    return false;
}

bool isPng(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::array<std::uint8_t, 8> header{};
    in.read(reinterpret_cast<char*>(header.data()), header.size());
    return in.gcount() == std::streamsize(header.size()) && hasPngSignature(header);
}

// PNG files go to libpng directly (PngDecoder), so that its messages end up
// in the error, not on stderr; the pixels are those Qt's reader gives. The
// file is read as it decodes: its size costs no memory.
Result<QImage> decodePngFile(const std::filesystem::path& path, const DecodeControl& control)
{
    std::uintmax_t size = 0;
    auto opened = openRegularFile(path, size);
    if (!opened)
        return opened.error();
    if (!*opened)
        return Error{"missing"};
    std::FILE* file = ::fdopen(**opened, "rb");
    if (!file) {
        ::close(**opened);
        return Error{"cannot be read"};
    }
    auto decoded = decodePng(file, kImageFileLimits, control);
    std::fclose(file);
    return decoded;
}

struct HeifDeleter {
    void operator()(heif_context* c) const { heif_context_free(c); }
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
    void operator()(heif_image* i) const { heif_image_release(i); }
};

const Error kStopped{"stopped"};
const Error kHeldBack{"held back"};

Result<DecodedImage> decodeHeif(const std::filesystem::path& path, int maxSide, const DecodeControl& control)
{
    std::unique_ptr<heif_context, HeifDeleter> context(heif_context_alloc());
    heif_error error = heif_context_read_from_file(context.get(), path.c_str(), nullptr);
    if (error.code != heif_error_Ok)
        return Error{std::string("HEIF file unreadable: ") + error.message};
    heif_image_handle* rawHandle = nullptr;
    error = heif_context_get_primary_image_handle(context.get(), &rawHandle);
    std::unique_ptr<heif_image_handle, HeifDeleter> handle(rawHandle);
    if (error.code != heif_error_Ok)
        return Error{std::string("HEIF file has no primary image: ") + error.message};
    // Counted at 8 bytes a pixel: libheif holds the decoded YCbCr planes and
    // the RGBA picture made from them at once.
    if (const auto over = overLimits(kImageFileLimits, heif_image_handle_get_width(handle.get()),
                                     heif_image_handle_get_height(handle.get()), 8))
        return Error{*over};
    if (!control.admits(heif_image_handle_get_width(handle.get()), heif_image_handle_get_height(handle.get())))
        return kHeldBack;
    if (control.stopRequested())
        return kStopped;
    heif_image* rawImage = nullptr;
    error = heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr);
    std::unique_ptr<heif_image, HeifDeleter> image(rawImage);
    if (error.code != heif_error_Ok)
        return Error{std::string("HEIF image cannot be decoded: ") + error.message};
    int width = heif_image_get_width(image.get(), heif_channel_interleaved);
    int height = heif_image_get_height(image.get(), heif_channel_interleaved);
    if (width < 1 || height < 1)
        return Error{"HEIF image is empty"};
    const auto [fitWidth, fitHeight] = fitted(width, height, maxSide);
    if (fitWidth != width || fitHeight != height) {
        heif_image* rawScaled = nullptr;
        error = heif_image_scale_image(image.get(), &rawScaled, fitWidth, fitHeight, nullptr);
        if (error.code != heif_error_Ok)
            return Error{std::string("HEIF image cannot be scaled: ") + error.message};
        image.reset(rawScaled);
        width = fitWidth;
        height = fitHeight;
    }
    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    if (!plane)
        return Error{"HEIF image has no RGBA plane"};
    if (control.stopRequested())
        return kStopped;
    DecodedImage decoded{width, height, {}};
    decoded.rgba.reserve(std::size_t(width) * height * 4);
    adviseHugePages(decoded.rgba.data(), decoded.rgba.capacity());
    decoded.rgba.resize(std::size_t(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        if (control.stopRequested())
            return kStopped;
        const std::uint8_t* in = plane + std::size_t(y) * stride;
        std::uint8_t* out = decoded.rgba.data() + std::size_t(y) * width * 4;
        for (int x = 0; x < width; ++x, in += 4, out += 4) {
            const unsigned a = in[3];
            for (int c = 0; c < 3; ++c)
                out[c] = std::uint8_t((in[c] * a + 127) / 255);
            out[3] = std::uint8_t(a);
        }
    }
    return decoded;
}

Result<DecodedImage> decodeFile(const std::filesystem::path& path, int maxSide, const DecodeControl& control)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return Error{errno == ENOENT ? std::string("missing") : std::string(std::strerror(errno))};
    if (!S_ISREG(info.st_mode))
        return Error{"not a regular file"};
    if (maxSide < 1)
        return Error{"no texture size available"};

    QImage image;
    if (control.stopRequested())
        return kStopped;
    if (isPng(path)) {
        auto decoded = decodePngFile(path, control);
        if (!decoded)
            return decoded.error();
        image = std::move(decoded.value());
    } else {
        setQtAllocationLimit();
        QImageReader reader(QString::fromStdString(path.string()));
        reader.setAutoTransform(true);
        if (!reader.canRead()) {
            if (isHeif(path))
                return decodeHeif(path, maxSide, control);
            return Error{"unreadable image: " + reader.errorString().toStdString()};
        }
        const QSize size = reader.size();
        if (size.isValid()) {
            // JPEG, TIFF and the others are checked at their full size even
            // when decoded scaled: a progressive JPEG holds its coefficients
            // at full size, and not every reader scales as it decodes.
            const int bitsPerPixel = QImage::toPixelFormat(reader.imageFormat()).bitsPerPixel();
            if (const auto over = overLimits(kImageFileLimits, size.width(), size.height(),
                                             std::max(4, bitsPerPixel / 8)))
                return Error{*over};
            const auto [width, height] = fitted(size.width(), size.height(), maxSide);
            if (!control.admits(width, height))
                return kHeldBack;
            if (width != size.width() || height != size.height())
                reader.setScaledSize(QSize(width, height));
        }
        image = reader.read();
        if (image.isNull())
            return Error{"unreadable image: " + reader.errorString().toStdString()};
        if (!size.isValid() && !control.admits(image.width(), image.height()))
            return kHeldBack;
    }
    if (control.stopRequested())
        return kStopped;
    if (image.width() > maxSide || image.height() > maxSide) {
        // The reader could not tell the size beforehand; scale after decoding.
        const auto [width, height] = fitted(image.width(), image.height(), maxSide);
        image = image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    // RGBA8888, what PNG files give, is premultiplied row by row as it is
    // copied; other formats are converted first. Moved, so that Qt converts
    // in place where it can instead of holding both pictures.
    const bool straight = image.format() == QImage::Format_RGBA8888;
    if (!straight && image.format() != QImage::Format_RGBA8888_Premultiplied) {
        image = std::move(image).convertToFormat(QImage::Format_RGBA8888_Premultiplied);
        if (image.isNull())
            return Error{"image could not be converted"};
    }
    // Filled row by row, never cleared first: fresh pages cost milliseconds
    // a MiB on a busy machine, so each is touched once, and a stop is heard
    // between rows.
    const std::size_t rowBytes = std::size_t(image.width()) * 4;
    DecodedImage decoded{image.width(), image.height(), {}};
    decoded.rgba.reserve(rowBytes * std::size_t(image.height()));
    adviseHugePages(decoded.rgba.data(), decoded.rgba.capacity());
    for (int y = 0; y < image.height(); ++y) {
        if (control.stopRequested())
            return kStopped;
        const std::uint8_t* in = image.constScanLine(y);
        if (!straight) {
            decoded.rgba.insert(decoded.rgba.end(), in, in + rowBytes);
            continue;
        }
        const std::size_t at = decoded.rgba.size();
        decoded.rgba.resize(at + rowBytes);
        std::uint8_t* out = decoded.rgba.data() + at;
        for (std::size_t x = 0; x < rowBytes; x += 4) {
            const unsigned a = in[x + 3];
            for (std::size_t c = 0; c < 3; ++c)
                out[x + c] = a == 255 ? in[x + c] : std::uint8_t((in[x + c] * a + 127) / 255);
            out[x + 3] = std::uint8_t(a);
        }
    }
    // The only reference to its pixels: bits() does not copy them.
    dropPagesInSlices(image.bits(), static_cast<std::size_t>(image.sizeInBytes()));
    return decoded;
}

}  // namespace

Result<DecodedImage> ImageFileDecoder::decode(const std::filesystem::path& path, int maxSide,
                                              const DecodeControl& control)
{
    // Within the limits a picture may still not fit what the process may
    // take (an address-space limit, other pictures): that refuses the picture,
    // not the show.
    try {
        return decodeFile(path, maxSide, control);
    } catch (const std::bad_alloc&) {
        return Error{"not enough memory to decode the image"};
    }
}

}  // namespace kel::images
