#include "library/ui/DropPlan.h"

#include "library/SlotDragPayload.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QMimeData>
#include <QMimeDatabase>
#include <QUrl>

#include <algorithm>

namespace kel::library {

namespace {

const QString kUriList = QStringLiteral("text/uri-list");
// Qt's own name for image data that came without a usable type.
const QString kQtImage = QStringLiteral("application/x-qt-image");
const QString kPng = QStringLiteral("image/png");

bool isTextual(const QString& format)
{
    return format.startsWith(QLatin1String("text/")) && format != kUriList;
}

// A format that names data another program offers, not a clipboard or
// desktop internal.
bool isDataFormat(const QString& format)
{
    return !isTextual(format) && format != kUriList && format.contains(QLatin1Char('/')) &&
           !format.startsWith(QLatin1String("application/x-qt-")) && !format.startsWith(QLatin1String("x-special/"));
}

// A shader type offered by the drop, should the MIME database know one; the
// freedesktop database of Debian 12 knows none, so this seldom applies.
std::string shaderExtension(const QString& format)
{
    const QMimeDatabase database;
    for (const char* extension : {"frag", "fs", "glsl"}) {
        const QMimeType type = database.mimeTypeForFile(QStringLiteral("shader.") + QLatin1String(extension),
                                                        QMimeDatabase::MatchExtension);
        if (type.isDefault())
            continue;
        if (type.name() == format || type.aliases().contains(format))
            return extension;
    }
    return {};
}

std::string extensionFor(const QString& format)
{
    if (std::string shader = shaderExtension(format); !shader.empty())
        return shader;
    const QMimeType type = QMimeDatabase().mimeTypeForName(format);
    return type.isValid() ? type.preferredSuffix().toStdString() : std::string();
}

// The file's path with the bytes the URL carries. toLocalFile() decodes a
// byte that is not UTF-8 (a Latin-1 name) to U+FFFD, which names another,
// missing file; the slot operations must see the real name to refuse it.
std::filesystem::path localFilePath(const QUrl& url)
{
    if (!url.host().isEmpty())
        return QFile::encodeName(url.toLocalFile()).toStdString();
    return QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString();
}

}  // namespace

DropPlan classifyDrop(const QMimeData& mimeData)
{
    const QStringList formats = mimeData.formats();
    const bool hasUris = formats.contains(kUriList);
    const std::string text = mimeData.hasText() ? mimeData.text().toStdString() : std::string();

    if (!formats.isEmpty()) {
        if (!hasUris && std::ranges::all_of(formats, isTextual))
            return SlotPayloadDrop{text};
        if (parseSlotPayload(text))
            return SlotPayloadDrop{text};
    }

    const QList<QUrl> urls = mimeData.urls();
    FileDrop files;
    for (const QUrl& url : urls) {
        // Links that are not local files are left out without a word: the
        // library refers to files where they lie.
        if (url.isLocalFile())
            files.files.push_back(localFilePath(url));
    }
    if (!files.files.empty())
        return files;

    for (const QString& format : formats) {
        if (isDataFormat(format))
            return DataDrop{format, extensionFor(format)};
    }
    if (mimeData.hasImage())
        return DataDrop{kPng, "png"};

    if (formats.isEmpty())
        return UnhandledDrop{};
    return UnhandledDrop{formats, std::max(1, static_cast<int>(urls.size()))};
}

QByteArray dropData(const QMimeData& mimeData, const DataDrop& plan)
{
    const QStringList formats = mimeData.formats();
    if (formats.contains(plan.format))
        return mimeData.data(plan.format);
    if (plan.format != kPng || !mimeData.hasImage())
        return {};
    const QImage image = qvariant_cast<QImage>(mimeData.imageData());
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (image.isNull() || !image.save(&buffer, "PNG"))
        return {};
    return bytes;
}

}  // namespace kel::library
