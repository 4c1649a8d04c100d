/*
 * Produces thumbnails and probes for worker threads. Each entry point first checks the stop flag
 * and wraps its work in a try, so a thrown exception becomes a logged none. Frames are converted
 * from BGRA or UYVY into a QImage and fitted into the box, enlarged if small. Video files give
 * their first frame, stretched to display width, turned upright and fitted without enlarging.
 * Image files go through the image decoder, and shaders are rendered by the renderer at the box
 * size. stop() sets a flag the video reads receive and a stop token the image decoder receives.
 */
#include "library/thumbnails/ThumbnailGenerator.h"

#include "platform/Log.h"
#include "platform/images/ImageFileDecoder.h"
#include "platform/video/VideoFileProbe.h"

#include <QTransform>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>

namespace kel::library {
namespace {

const auto kLog = logger("ThumbnailGenerator");

// The size of width × height scaled by `scale`, rounded up (a hair of slack
// keeps exact products exact) and at least 1 × 1.
QSize scaledSize(int width, int height, double scale)
{
    // Example: 1920 × 1080 into 96 × 72 gives scale 0.05, so 96 × 54; the 1e-6 keeps a product
    // landing a hair above 54 from rounding up to 55.
    const auto side = [scale](int length) {
        return std::max(1, static_cast<int>(std::ceil(length * scale - 1e-6)));
    };
    return {side(width), side(height)};
}

QImage scaledTo(const QImage& image, QSize size)
{
    // An image already at the target size is returned as is, without resampling.
    if (image.size() == size)
        return image;
    return image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// Fits `image` into the box; `enlarge` lets a small image grow.
QImage fitted(const QImage& image, double maxWidth, double maxHeight, bool enlarge)
{
    double scale = std::min(maxWidth / image.width(), maxHeight / image.height());
    if (!enlarge)
        scale = std::min(scale, 1.0);
    // A zero-sized image divides by zero, and a zero or negative box gives a scale of zero or
    // below; either way the result is a null image, which callers treat as no thumbnail.
    if (!std::isfinite(scale) || scale <= 0)
        return {};
    return scaledTo(image, scaledSize(image.width(), image.height(), scale));
}

std::uint8_t videoRangeByte(double value)
{
    // Clamps before rounding so out-of-range results saturate instead of wrapping: -3.2 gives 0
    // and 260.7 gives 255.
    return static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0, 255.0)));
}

QImage imageFromUyvy(const PixelBuffer& frame)
{
    // Frames 1280 pixels wide or wider use the BT.709 coefficients; narrower frames use the other
    // set below.
    const bool bt709 = frame.width() >= 1280;
    QImage image(frame.width(), frame.height(), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < frame.height(); ++y) {
        const std::uint8_t* in = frame.row(y);
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < frame.width(); ++x) {
            // Each 4-byte group holds two pixels as Cb, first luma, Cr, second luma, and both
            // pixels share the group's chroma. Example: x = 5 reads the group at byte 8 and takes
            // its second luma.
            const std::uint8_t* pair = in + 4 * (x / 2);
            // Example: luma byte 16 with Cb and Cr at 128 gives 0 on every channel, black; luma
            // 235 gives 219 × 1.164383, about 255, white.
            const double luma = (x % 2 == 0 ? pair[1] : pair[3]) - 16.0;
            const double cb = pair[0] - 128.0;
            const double cr = pair[2] - 128.0;
            double r, g, b;
            if (bt709) {
                r = 1.164383 * luma + 1.792741 * cr;
                g = 1.164383 * luma - 0.213249 * cb - 0.532909 * cr;
                b = 1.164383 * luma + 2.112402 * cb;
            } else {
                r = 1.164383 * luma + 1.596027 * cr;
                g = 1.164383 * luma - 0.391762 * cb - 0.812968 * cr;
                b = 1.164383 * luma + 2.017232 * cb;
            }
            out[x] = qRgb(videoRangeByte(r), videoRangeByte(g), videoRangeByte(b));
        }
    }
    return image;
}

}  // namespace

ThumbnailGenerator::ThumbnailGenerator(std::shared_ptr<ShaderThumbnailRendering> shaderRenderer)
    : m_shaderRenderer(std::move(shaderRenderer))
{
}

QImage ThumbnailGenerator::imageFromFrame(const PixelBuffer& frame)
{
    if (frame.format() == PixelFormat::uyvy)
        return imageFromUyvy(frame);
    QImage image(frame.width(), frame.height(), QImage::Format_ARGB32_Premultiplied);
    const std::size_t rowBytes = 4 * static_cast<std::size_t>(frame.width());
    for (int y = 0; y < frame.height(); ++y) {
        // BGRA bytes are ARGB32 words on a little-endian machine.
        std::memcpy(image.scanLine(y), frame.row(y), rowBytes);
        // For an opaque frame, alpha is forced to 255, so whatever those bytes held cannot make
        // the premultiplied image partly transparent.
        if (frame.opaque()) {
            auto* pixels = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < frame.width(); ++x)
                pixels[x] |= 0xFF000000u;
        }
    }
    return image;
}

std::optional<QImage> ThumbnailGenerator::thumbnail(std::shared_ptr<const PixelBuffer> frame, double maxWidth,
                                                    double maxHeight)
{
    if (!frame || m_stopped)
        return std::nullopt;
    try {
        QImage image = fitted(imageFromFrame(*frame), maxWidth, maxHeight, true);
        if (image.isNull())
            return std::nullopt;
        return image;
    } catch (const std::exception& error) {
        kLog->debug("No thumbnail of a {} × {} frame: {}", frame->width(), frame->height(), error.what());
    }
    return std::nullopt;
}

std::optional<QImage> ThumbnailGenerator::imageThumbnail(const std::filesystem::path& path, double maxWidth,
                                                         double maxHeight)
{
    if (m_stopped)
        return std::nullopt;
    try {
        // For the library box this is 96. The decoder receives it as maxSide, and the result is
        // not fitted again here.
        const int maxSide = static_cast<int>(std::lround(std::max(maxWidth, maxHeight)));
        images::DecodeControl control;
        // With the token, stop() can end a decode that is already running.
        control.stop = m_stop.get_token();
        auto decoded = images::ImageFileDecoder::decode(path, maxSide, control);
        if (!decoded) {
            kLog->info("No thumbnail of {}: {}", path.string(), decoded.error().message);
            return std::nullopt;
        }
        const images::DecodedImage& pixels = decoded.value();
        const QImage wrapped(pixels.rgba.data(), pixels.width, pixels.height, 4 * pixels.width,
                             QImage::Format_RGBA8888_Premultiplied);
        // The conversion copies, so the image outlives the decoder's buffer.
        QImage image = wrapped.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        if (image.isNull())
            return std::nullopt;
        return image;
    } catch (const std::exception& error) {
        kLog->debug("No thumbnail of {}: {}", path.string(), error.what());
    }
    return std::nullopt;
}

std::optional<QImage> ThumbnailGenerator::videoThumbnail(const std::filesystem::path& path, double maxWidth,
                                                         double maxHeight)
{
    if (m_stopped)
        return std::nullopt;
    try {
        // The stop flag is passed in so stop() can end a read that is already running.
        auto first = video::readFirstVideoFrame(path.string(), &m_stopped);
        if (!first) {
            kLog->debug("No thumbnail of {}: {}", path.string(), first.error().message);
            return std::nullopt;
        }
        QImage image = imageFromFrame(*first->pixels);
        // Stretch to the width it is shown at, then turn it upright.
        const double displayWidth = image.width() * first->sampleAspectRatio;
        // Example: 720 × 480 with sample aspect ratio 8/9 has display width 640, so it is scaled
        // to 640 × 480. A ratio of 1 skips the resample, and the width is kept between 1 and
        // PixelBuffer::kMaxSide.
        if (std::isfinite(displayWidth) && std::lround(displayWidth) != image.width()) {
            const long width = std::clamp(std::lround(displayWidth), 1L, static_cast<long>(PixelBuffer::kMaxSide));
            image = scaledTo(image, QSize(static_cast<int>(width), image.height()));
        }
        if (first->clockwiseQuarterTurns != 0)
            image = image.transformed(QTransform().rotate(90.0 * first->clockwiseQuarterTurns));
        // No enlarging here: a video smaller than the box keeps its size.
        image = fitted(image, maxWidth, maxHeight, false);
        if (image.isNull())
            return std::nullopt;
        return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    } catch (const std::exception& error) {
        kLog->debug("No thumbnail of {}: {}", path.string(), error.what());
    }
    return std::nullopt;
}

std::optional<QImage> ThumbnailGenerator::shaderThumbnail(const std::filesystem::path& path, double width,
                                                          double height)
{
    if (!m_shaderRenderer || m_stopped)
        return std::nullopt;
    try {
        // The box is rounded to whole pixels, 96 × 72 for the library box, and the renderer's
        // image is returned at its own size without fitting.
        auto image = m_shaderRenderer->renderShaderThumbnail(path, static_cast<int>(std::lround(width)),
                                                             static_cast<int>(std::lround(height)));
        if (!image || image->isNull()) {
            kLog->debug("No thumbnail of shader {}", path.string());
            return std::nullopt;
        }
        return image->convertToFormat(QImage::Format_ARGB32_Premultiplied);
    } catch (const std::exception& error) {
        kLog->debug("No thumbnail of shader {}: {}", path.string(), error.what());
    }
    return std::nullopt;
}

std::optional<VideoProbe> ThumbnailGenerator::probeVideo(const std::filesystem::path& path)
{
    if (m_stopped)
        return std::nullopt;
    try {
        auto info = video::readVideoFileInfo(path.string(), &m_stopped);
        if (!info) {
            kLog->debug("No probe of {}: {}", path.string(), info.error().message);
            return std::nullopt;
        }
        // A file with an unknown duration gives no probe at all, even when its frame rate is
        // known.
        if (!info->duration) {
            kLog->debug("No probe of {}: its duration is unknown", path.string());
            return std::nullopt;
        }
        // A file without pictures (audio only) counts at 30 frames a second.
        const double rate = info->hasVideoStream ? info->frameRate : 30.0;
        return VideoProbe{*info->duration, static_cast<float>(rate)};
    } catch (const std::exception& error) {
        kLog->debug("No probe of {}: {}", path.string(), error.what());
    }
    return std::nullopt;
}

void ThumbnailGenerator::stop()
{
    // Each entry point reads this flag first, so calls that start after stop() return none without
    // touching any file.
    m_stopped = true;
    m_stop.request_stop();
}

}  // namespace kel::library
