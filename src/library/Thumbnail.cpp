/*
 * Wraps a premultiplied ARGB32 image and optional PNG bytes in shared data: fromImage encodes the
 * PNG from the image, fromPNG decodes stored bytes and keeps them as given, so saving reuses those
 * bytes instead of encoding again.
 */
#include "library/Thumbnail.h"

#include "platform/Log.h"
#include "platform/images/PngDecoder.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageWriter>

namespace kel::library {
namespace {

const auto& thumbnailLog()
{
    static const auto log = logger("Thumbnail");
    return log;
}

}  // namespace

Thumbnail::Thumbnail(QImage image, std::optional<std::vector<std::uint8_t>> pngData)
    : m_data(std::make_shared<const Data>(
          Data{image.convertToFormat(QImage::Format_ARGB32_Premultiplied), std::move(pngData)}))
{
}

std::optional<Thumbnail> Thumbnail::fromImage(QImage image)
{
    if (image.isNull())
        return std::nullopt;
    auto data = std::make_shared<Data>();
    data->image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);

    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    // A failed encode leaves png unset; the thumbnail is still returned, with the image but no PNG
    // bytes.
    if (writer.write(data->image))
        data->png = std::vector<std::uint8_t>(encoded.begin(), encoded.end());
    return Thumbnail(std::move(data));
}

std::optional<Thumbnail> Thumbnail::fromPNG(std::vector<std::uint8_t> bytes)
{
    // Decoded by libpng directly: a damaged thumbnail in the library file
    // gives none without libpng printing to stderr.
    auto decoded = images::decodePng(bytes, images::kStoredThumbnailLimits);
    if (!decoded) {
        thumbnailLog()->warn("Stored thumbnail not used: {}", decoded.error().message);
        return std::nullopt;
    }
    auto data = std::make_shared<Data>();
    data->image = decoded.value().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // The original bytes are kept rather than re-encoded from the converted image.
    data->png = std::move(bytes);
    return Thumbnail(std::move(data));
}

}  // namespace kel::library
