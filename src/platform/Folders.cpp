/*
 * Creates a folder path one component at a time, making each missing one with mode 0700 and
 * accepting each that already is a folder.
 */
#include "platform/Folders.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace kel {

Result<void> makePrivateFolders(const std::filesystem::path& folder)
{
    std::filesystem::path prefix;
    for (const auto& part : folder.lexically_normal()) {
        prefix /= part;
        // Root, ".", ".." and the empty part left by a trailing slash are only appended to the
        // prefix; for "/a/b/", mkdir runs on "/a" and "/a/b".
        if (part.empty() || part == "/" || part == "." || part == "..")
            continue;
        if (::mkdir(prefix.c_str(), 0700) == 0) {
            // mkdir applies the umask; the folder must be exactly private.
            ::chmod(prefix.c_str(), 0700);
            continue;
        }
        const int error = errno;
        struct stat info {};
        // stat follows symlinks, so a link to a folder passes as a folder.
        if (error == EEXIST && ::stat(prefix.c_str(), &info) == 0) {
            if (S_ISDIR(info.st_mode))
                continue;
            return Error{prefix.string() + ": " + std::strerror(ENOTDIR)};
        }
        return Error{prefix.string() + ": " + std::strerror(error)};
    }
    return {};
}

}  // namespace kel
