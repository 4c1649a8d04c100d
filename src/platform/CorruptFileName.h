#pragma once

#include "platform/Result.h"

#include <spdlog/logger.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

namespace kel {

// A free name beside `file` for keeping a damaged copy of it:
// "<file>.corrupt-<UTC yyyyMMddTHHmmssZ>", with "-2", "-3", ... appended while
// that name is taken, so that two copies in the same second never overwrite
// each other.
std::filesystem::path corruptCopyPath(const std::filesystem::path& file, std::chrono::system_clock::time_point now);

// Renames whatever is at `file` (a file, folder, FIFO, device node or link:
// the entry itself, never what it points to) to a free name beside it,
// "<file>.<label>-<UTC stamp>" numbered as above. A rename needs no read
// permission on the file and never opens it. Returns the new path; none when
// nothing was at `file`. Never replaces an entry at the new name, even one
// that appears meanwhile, where the file system can refuse that
// (RENAME_NOREPLACE). An error names the file and the cause.
Result<std::optional<std::filesystem::path>> moveAside(const std::filesystem::path& file, std::string_view label,
                                                       std::chrono::system_clock::time_point now);

// As moveAside, for a store's file that the operator may have made a link
// (see writeFileThroughLinks): the file the links lead to is moved, in its
// own folder, and the links stay. Where they lead to anything but a regular
// file nothing is moved (the store's write refuses such a link).
Result<std::optional<std::filesystem::path>> moveStoreFileAside(const std::filesystem::path& file,
                                                                std::string_view label,
                                                                std::chrono::system_clock::time_point now);

// For a store whose file could not be read at start (or whose link led
// nowhere then), before it writes the file: moves that file aside
// (moveStoreFileAside, label "unreadable") so that the write cannot destroy
// what was never read, and logs at warn on `log`:
// "The <noun> file could not be read at start; moved it aside to <path>"
// (`noun` in lower case: "library", "preferences"). An error ("could not move
// the unreadable <noun> file aside: ...") when it is still in place; the write
// must then fail too. Success when nothing is left to move.
Result<void> moveUnreadableAside(const std::filesystem::path& file, std::chrono::system_clock::time_point now,
                                 spdlog::logger& log, std::string_view noun);

}  // namespace kel
