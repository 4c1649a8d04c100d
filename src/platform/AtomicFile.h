#pragma once

#include "platform/Result.h"

#include <filesystem>
#include <string_view>

namespace kel {

// Writes `bytes` to a temporary file (mode 0600) beside `path`, syncs it and
// renames it over `path`, so readers see the old file or the new one, never a
// torn one. A symlink at `path` is replaced, not followed. On failure the
// temporary file is removed and the error names the path and the cause.
Result<void> writeFileAtomically(const std::filesystem::path& path, std::string_view bytes);

// Removes the temporary files that writes of `path` interrupted by a crash
// left beside it (".<name>.XXXXXX"); nothing else. For a store's owner when
// it starts, before it writes. Returns how many it removed.
int removeInterruptedWrites(const std::filesystem::path& path);

}  // namespace kel
