#pragma once

#include "platform/Result.h"

#include <filesystem>
#include <optional>
#include <string>

namespace kel {

// The whole content of a file; none when nothing exists at `path`. Any other
// failure (a folder in its place, no permission, an I/O error) is an error
// naming the path and the cause, so that callers can leave such a file alone
// instead of treating it as missing.
Result<std::optional<std::string>> readWholeFile(const std::filesystem::path& path);

}  // namespace kel
