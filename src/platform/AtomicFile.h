#pragma once

#include "platform/Result.h"

#include <filesystem>
#include <string_view>

namespace kel {

// Writes `bytes` to a temporary file (mode 0600) beside `path`, syncs it and
// renames it over `path`, so readers see the old file or the new one, never a
// torn one. A symlink at `path` is replaced, not followed (for files that
// may be links on purpose: writeFileThroughLinks). On failure the
// temporary file is removed and the error names the path and the cause.
Result<void> writeFileAtomically(const std::filesystem::path& path, std::string_view bytes);

// Where `path` leads through symbolic links: `path` itself when it is no
// link, else the end of the chain of links that starts there (a relative
// target is taken from its link's folder). Only the last component is
// followed; folders on the way are left to the kernel. The end need not
// exist. An error for a link that cannot be read, or a loop.
Result<std::filesystem::path> followLinks(const std::filesystem::path& path);

// For the stores, whose file the operator may have made a link to another
// drive: writes as writeFileAtomically, but to the file the links at `path`
// lead to (followLinks), in that file's own folder, so every link stays.
// Where they lead to a folder, FIFO, device or socket nothing is written and
// nothing replaced: the error says so. A link whose target's folder is
// missing (a drive not mounted yet) fails like a missing folder, naming the
// link, and works once the folder is there.
Result<void> writeFileThroughLinks(const std::filesystem::path& path, std::string_view bytes);

// Removes the temporary files that writes of `path` interrupted by a crash
// left beside it (".<name>.XXXXXX"); nothing else. For a store's owner when
// it starts, before it writes. Returns how many it removed.
int removeInterruptedWrites(const std::filesystem::path& path);

}  // namespace kel
