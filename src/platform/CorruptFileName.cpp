#include "platform/CorruptFileName.h"

#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

namespace kel {
namespace {

// Formats `now` in UTC as yyyyMMddTHHmmssZ, which is 16 characters for a four-digit year and fits
// the 32-byte buffer.
std::string utcStamp(std::chrono::system_clock::time_point now)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm parts{};
    ::gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
    return text;
}

std::filesystem::path freePathBeside(const std::filesystem::path& file, std::string_view label,
                                     std::chrono::system_clock::time_point now)
{
    const std::string base = file.string() + "." + std::string(label) + "-" + utcStamp(now);
    std::filesystem::path candidate = base;
    // A name that cannot even be looked at (too long, say) ends the search:
    // using it fails with the cause.
    std::error_code error;
    // The bare base is the first candidate, so a second copy within the same second gets
    // "<base>-2".
    for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(candidate, error)); ++n)
        candidate = base + "-" + std::to_string(n);
    return candidate;
}

// Only a definite "not found" counts as empty; a path that cannot be examined counts as occupied,
// so the rename is tried and reports the cause.
bool nothingAt(const std::filesystem::path& file)
{
    std::error_code error;
    return std::filesystem::symlink_status(file, error).type() == std::filesystem::file_type::not_found;
}

Error renameFailure(const std::filesystem::path& file, int error)
{
    return Error{file.string() + ": " + std::strerror(error)};
}

}  // namespace

std::filesystem::path corruptCopyPath(const std::filesystem::path& file, std::chrono::system_clock::time_point now)
{
    return freePathBeside(file, "corrupt", now);
}

Result<std::optional<std::filesystem::path>> moveAside(const std::filesystem::path& file, std::string_view label,
                                                       std::chrono::system_clock::time_point now)
{
    if (nothingAt(file))
        return std::optional<std::filesystem::path>();
    // A name found free can be taken before the rename: RENAME_NOREPLACE
    // refuses then, and the next free name is tried. The bound only guards
    // against a folder that keeps answering "taken".
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path aside = freePathBeside(file, label, now);
        if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0)
            return std::optional<std::filesystem::path>(aside);
        // errno is saved here because the later calls to rename and nothingAt can overwrite it.
        int error = errno;
        if (error == EEXIST)
            continue;
        // File systems without RENAME_NOREPLACE: a plain rename to the name
        // just found free.
        if (error == EINVAL || error == ENOSYS) {
            if (::rename(file.c_str(), aside.c_str()) == 0)
                return std::optional<std::filesystem::path>(aside);
            error = errno;
        }
        // The rename failed for another reason; if the entry is gone by now, it was moved or
        // removed meanwhile, so there is nothing left to move.
        if (nothingAt(file))
            return std::optional<std::filesystem::path>();
        return renameFailure(file, error);
    }
    // Reached only after 100 refusals with EEXIST.
    return renameFailure(file, EEXIST);
}

Result<std::optional<std::filesystem::path>> moveStoreFileAside(const std::filesystem::path& file,
                                                                std::string_view label,
                                                                std::chrono::system_clock::time_point now)
{
    auto target = storeFileBehindLinks(file);
    if (!target)
        return target.error();
    // An empty target means there is no file behind the links to move, and the result is "nothing
    // moved".
    if (!target.value())
        return std::optional<std::filesystem::path>();
    return moveAside(*target.value(), label, now);
}

Result<void> moveUnreadableAside(const std::filesystem::path& file, std::chrono::system_clock::time_point now,
                                 spdlog::logger& log, std::string_view noun)
{
    auto moved = moveStoreFileAside(file, "unreadable", now);
    if (!moved)
        return Error{"could not move the unreadable " + std::string(noun) + " file aside: " + moved.error().message};
    // The warning is logged only when something was actually moved; a missing file is silent
    // success.
    if (*moved)
        log.warn("The {} file could not be read at start; moved it aside to {}", noun, (*moved)->string());
    return {};
}

}  // namespace kel
