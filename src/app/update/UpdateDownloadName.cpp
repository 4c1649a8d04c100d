#include "app/update/UpdateDownloadName.h"

#include <QUrl>

#include <algorithm>

namespace kel::update {

std::string updateDownloadName(const std::string& downloadURL, const std::string& versionText)
{
    const QUrl url(QString::fromStdString(downloadURL));
    // The segment is cut before decoding, so an encoded "/" stays inside it
    // ("%2e%2e%2fevil" is "../evil") and the character check refuses it.
    const QByteArray path = url.path(QUrl::FullyEncoded).toUtf8();
    const std::string segment =
        QUrl::fromPercentEncoding(path.mid(path.lastIndexOf('/') + 1)).toStdString();
    const bool safe = !segment.empty() && segment.size() <= 200 && segment.front() != '.' &&
                      std::all_of(segment.begin(), segment.end(), [](char c) {
                          return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                 c == '.' || c == '_' || c == '+' || c == '-';
                      });
    return safe ? segment : "Kelvarin-Server-" + versionText;
}

}  // namespace kel::update
