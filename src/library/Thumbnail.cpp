#include "library/Thumbnail.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QImageWriter>

#include <algorithm>
#include <iterator>

namespace kel::library {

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
    if (writer.write(data->image))
        data->png = std::vector<std::uint8_t>(encoded.begin(), encoded.end());
    return Thumbnail(std::move(data));
}

std::optional<Thumbnail> Thumbnail::fromPNG(std::vector<std::uint8_t> bytes)
{
    // Bytes that are no PNG at all never reach the decoder, which would log
    // a warning for each.
    static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (bytes.size() < sizeof kSignature || !std::equal(std::begin(kSignature), std::end(kSignature), bytes.begin()))
        return std::nullopt;
    const QByteArray view = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<qsizetype>(bytes.size()));
    QBuffer buffer;
    buffer.setData(view);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    reader.setAutoDetectImageFormat(false);
    reader.setDecideFormatFromContent(false);
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > kMaxStoredSide || size.height() > kMaxStoredSide)
        return std::nullopt;
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    auto data = std::make_shared<Data>();
    data->image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    data->png = std::move(bytes);
    return Thumbnail(std::move(data));
}

}  // namespace kel::library
