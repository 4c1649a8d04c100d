#pragma once

#include <QString>
#include <QStringList>

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

class QMimeData;

namespace kel::library {

// Text to be read as a tile's own drag payload ("kel-slot:7"): every format
// of the drop is textual, or its text is a payload although URLs come with
// it (a slot dragged together with files is a swap only).
struct SlotPayloadDrop {
    std::string text;  // UTF-8

    bool operator==(const SlotPayloadDrop&) const = default;
};

// The local files among the drop's URLs, in the drag's order.
struct FileDrop {
    std::vector<std::filesystem::path> files;

    bool operator==(const FileDrop&) const = default;
};

// Data without a file: the bytes of `format` (for image data without a
// usable type, the image encoded as "image/png"), to be kept under the
// given extension (empty: none).
struct DataDrop {
    QString format;
    std::string extension;

    bool operator==(const DataDrop&) const = default;
};

// Nothing the library can take: one log line per URL the drop carried (at
// least one), none for a drop without formats.
struct UnhandledDrop {
    QStringList formats;
    int lines = 0;

    bool operator==(const UnhandledDrop&) const = default;
};

using DropPlan = std::variant<SlotPayloadDrop, FileDrop, DataDrop, UnhandledDrop>;

// What a drop on a tile is. Pure: reads the mime data and the MIME database,
// changes nothing. GUI thread (QMimeData is read inside its drop event).
DropPlan classifyDrop(const QMimeData& mimeData);

// The bytes a DataDrop stands for (the image encoded as PNG for image data
// without a type); empty when the drop has none.
QByteArray dropData(const QMimeData& mimeData, const DataDrop& plan);

}  // namespace kel::library
