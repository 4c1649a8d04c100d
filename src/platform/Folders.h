#pragma once

#include "platform/Result.h"

#include <filesystem>

namespace kel {

// Makes `folder` and any missing parents, each new one with mode 0700 (only
// folders made here get that mode; existing ones are left as they are). An
// existing folder, or a symlink to one, is success. The error names the path
// that could not be made and the cause.
Result<void> makePrivateFolders(const std::filesystem::path& folder);

}  // namespace kel
