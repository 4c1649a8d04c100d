#pragma once

#include "platform/Result.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace kel {

// Writes `bytes` to a temporary file beside `path`, syncs it and renames it
// over `path`, so readers see the old file or the new one, never a torn one.
// The new file keeps the permission bits (read, write, execute for owner,
// group and others) of the file it replaces, and its group where the user
// may give that group; a file made anew gets what the umask leaves of 0666.
// A symlink at `path` is replaced, not followed, and counts as no file (for
// files that may be links on purpose: writeFileThroughLinks). On failure the
// temporary file is removed and the error names the path and the cause.
Result<void> writeFileAtomically(const std::filesystem::path& path, std::string_view bytes);

// As writeFileAtomically, for a copy of `original`: the new file gets the
// permission bits and group of `original` (through its links) rather than
// those of what it replaces, so that a copy never grants more than the
// file it copies.
Result<void> writeCopyAtomically(const std::filesystem::path& path, std::string_view bytes,
                                 const std::filesystem::path& original);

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

// A store's file to move or remove, where the operator may have made it a
// link: `path` itself when it is no link (whatever is there; the operation
// itself judges it), else the file the links lead to (followLinks) when that
// is a regular file. None when they lead to anything else, or nowhere: such
// an entry was never saved there, and removing or moving it could take a
// FIFO or a device node with it. An error as followLinks gives.
Result<std::optional<std::filesystem::path>> storeFileBehindLinks(const std::filesystem::path& path);

// A store's link that leads nowhere yet (its drive not mounted): `path` is a
// symbolic link, and nothing is at the end of its links. What appears there
// later was never read, so a store that found its file so at load must not
// save over it unread.
bool leadsNowhereYet(const std::filesystem::path& path);

// Removes the temporary files that writes of `path` interrupted by a crash
// left beside it (".<name>.XXXXXX"); nothing else. For a store's owner when
// it starts, before it writes. Returns how many it removed.
int removeInterruptedWrites(const std::filesystem::path& path);

}  // namespace kel
