#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace kel {
namespace {

Error failure(const std::filesystem::path& path, int error)
{
    return Error{path.string() + ": " + std::strerror(error)};
}

}  // namespace

Result<void> writeFileAtomically(const std::filesystem::path& path, std::string_view bytes)
{
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    std::string leaf = ".";
    leaf.append(path.filename().string()).append(".XXXXXX");
    const std::string pattern = (folder / leaf).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');

    const int fd = ::mkstemp(name.data());  // mode 0600
    if (fd < 0)
        return failure(path, errno);
    const std::string temporary(name.data());

    auto fail = [&](int error) -> Result<void> {
        ::close(fd);
        ::unlink(temporary.c_str());
        return failure(path, error);
    };

    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0)
        return fail(errno);
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return failure(path, error);
    }
    // rename() replaces a symlink at the target itself; it never follows it.
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return failure(path, error);
    }
    // The rename lives in the folder's entry list: sync it too, or a power cut
    // right after a save could bring back the old file. Best effort: some file
    // systems refuse fsync on a folder, and the data itself is already safe.
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
    return {};
}

int removeInterruptedWrites(const std::filesystem::path& path)
{
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    const std::string prefix = "." + path.filename().string() + ".";
    constexpr std::size_t kSuffixLength = 6;  // mkstemp's XXXXXX
    int removed = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.size() != prefix.size() + kSuffixLength || !name.starts_with(prefix))
            continue;
        const bool madeByMkstemp = std::ranges::all_of(name.substr(prefix.size()), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) != 0;
        });
        std::error_code ignored;
        if (madeByMkstemp && it->is_regular_file(ignored) && std::filesystem::remove(it->path(), ignored))
            ++removed;
    }
    return removed;
}

}  // namespace kel
