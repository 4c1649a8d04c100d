#pragma once

#include <string>

namespace kel::update {

// The file name a download is saved under: the URL's last path segment,
// percent-decoded, when it is 1–200 characters of [A-Za-z0-9._+-] and does
// not start with "."; otherwise "Kelvarin-Server-{version}". The name never
// leaves the download folder and never hides itself.
std::string updateDownloadName(const std::string& downloadURL, const std::string& versionText);

}  // namespace kel::update
