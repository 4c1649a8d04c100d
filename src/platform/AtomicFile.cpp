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

// The kernel's own limit on links followed in one lookup.
constexpr int kMaxLinksFollowed = 40;

// What a link may lead to but a store never writes into or over; none for a
// regular file, nothing at all, or what the write itself will judge.
const char* notWritableThrough(std::filesystem::file_type type)
{
    using std::filesystem::file_type;
    switch (type) {
    case file_type::directory:
        return "a folder";
    case file_type::fifo:
        return "a FIFO";
    case file_type::block:
    case file_type::character:
        return "a device";
    case file_type::socket:
        return "a socket";
    default:
        return nullptr;
    }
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

Result<std::filesystem::path> followLinks(const std::filesystem::path& path)
{
    std::filesystem::path current = path;
    for (int followed = 0; followed <= kMaxLinksFollowed; ++followed) {
        std::error_code error;
        // An entry that cannot be looked at ends the chain: writing there
        // fails with the cause.
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(current, error)))
            return current;
        const std::filesystem::path target = std::filesystem::read_symlink(current, error);
        if (error)
            return Error{current.string() + ": " + error.message()};
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
    return failure(path, ELOOP);
}

Result<void> writeFileThroughLinks(const std::filesystem::path& path, std::string_view bytes)
{
    auto target = followLinks(path);
    if (!target)
        return target.error();
    if (target.value() == path)
        return writeFileAtomically(path, bytes);
    const std::string link = path.string() + " is a link to ";
    std::error_code error;
    if (const char* kind = notWritableThrough(std::filesystem::symlink_status(target.value(), error).type()))
        return Error{link + target.value().string() + ", " + kind + "; nothing is saved there"};
    // The error already names the target.
    if (auto written = writeFileAtomically(target.value(), bytes); !written)
        return Error{link + written.error().message};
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
