#pragma once

#include <QImage>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace kel::library {

// The preview image of a slot tile and its PNG bytes, the form in which the
// library file keeps it. Immutable and cheap to copy (the data is shared), so
// it may be made on a worker and handed to the main thread.
class Thumbnail {
public:
    // Encodes the PNG once, here (call it on a worker, never on the main
    // thread). None for a null image. When encoding fails the thumbnail keeps
    // its image without bytes, and its slot is saved without thumbnail data.
    static std::optional<Thumbnail> fromImage(QImage image);

    // For thumbnails read back from the library file. Only PNG is decoded; a
    // picture over images::kStoredThumbnailLimits (256 on a side, 256 KiB
    // decoded) is refused from its header alone, and bytes that do not
    // decode give none; either is logged with its reason. The bytes are kept
    // exactly as given, so a restored thumbnail is saved again byte for byte.
    static std::optional<Thumbnail> fromPNG(std::vector<std::uint8_t> bytes);

    // Both as given: nothing is encoded or checked (the image is converted
    // to Format_ARGB32_Premultiplied).
    Thumbnail(QImage image, std::optional<std::vector<std::uint8_t>> pngData);

    // Format_ARGB32_Premultiplied.
    const QImage& image() const { return m_data->image; }
    // Null when the image could not be encoded.
    const std::vector<std::uint8_t>* pngData() const { return m_data->png ? &*m_data->png : nullptr; }

private:
    struct Data {
        QImage image;
        std::optional<std::vector<std::uint8_t>> png;
    };
    explicit Thumbnail(std::shared_ptr<const Data> data)
        : m_data(std::move(data))
    {
    }

    std::shared_ptr<const Data> m_data;
};

}  // namespace kel::library
