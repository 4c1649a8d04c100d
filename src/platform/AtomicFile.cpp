#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <random>
#include <string>

namespace kel {
namespace {

Error failure(const std::filesystem::path& path, int error)
{
    return Error{path.string() + ": " + std::strerror(error)};
}

// The kernel's own limit on links followed in one lookup.
constexpr int kMaxLinksFollowed = 40;

// The random part of a temporary file's name, as mkstemp's XXXXXX.
constexpr std::size_t kTemporarySuffixLength = 6;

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

// Whose mode a written file takes: that of a regular file (the one replaced,
// or the one copied), or none for a file made anew.
std::optional<struct stat> regularFileMode(const std::filesystem::path& path, bool followLink)
{
    struct stat info {};
    const int looked = followLink ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
    if (looked != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return info;
}

// A fresh ".<name>.XXXXXX" beside `path`, opened for writing, with the
// suffix removeInterruptedWrites looks for. A file taking another's mode is
// made owner-only and given its group before its bits, so that nobody else
// can open it on the way; a new one is made 0666 for the kernel to apply
// the umask (and a folder's default ACL) as to any new file. The group and
// bits are kept where the file system allows: a save that cannot keep them
// still saves.
int createTemporaryBeside(const std::filesystem::path& folder, const std::filesystem::path& path,
                          const std::optional<struct stat>& like, std::string& temporary)
{
    static constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, kLetters.size() - 1);
    const std::string prefix = (folder / ("." + path.filename().string() + ".")).string();
    // The bound only guards against a folder that keeps answering "taken".
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = prefix;
        for (std::size_t i = 0; i < kTemporarySuffixLength; ++i)
            temporary += kLetters[pick(random)];
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, like ? 0600 : 0666);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd >= 0 && like) {
            // Changing the group first: a change of group may clear bits
            // that the mode then sets again.
            (void)::fchown(fd, static_cast<uid_t>(-1), like->st_gid);
            (void)::fchmod(fd, like->st_mode & 0777);
        }
        return fd;
    }
    errno = EEXIST;
    return -1;
}

Result<void> writeAtomically(const std::filesystem::path& path, std::string_view bytes,
                             const std::optional<struct stat>& like)
{
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    std::string temporary;
    const int fd = createTemporaryBeside(folder, path, like, temporary);
    if (fd < 0)
        return failure(path, errno);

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

}  // namespace

Result<void> writeFileAtomically(const std::filesystem::path& path, std::string_view bytes)
{
    return writeAtomically(path, bytes, regularFileMode(path, false));
}

Result<void> writeCopyAtomically(const std::filesystem::path& path, std::string_view bytes,
                                 const std::filesystem::path& original)
{
    return writeAtomically(path, bytes, regularFileMode(original, true));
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

Result<std::optional<std::filesystem::path>> storeFileBehindLinks(const std::filesystem::path& path)
{
    auto target = followLinks(path);
    if (!target)
        return target.error();
    if (target.value() == path)
        return std::optional<std::filesystem::path>(path);
    std::error_code error;
    if (std::filesystem::symlink_status(target.value(), error).type() != std::filesystem::file_type::regular)
        return std::optional<std::filesystem::path>();
    return std::optional<std::filesystem::path>(std::move(target).value());
}

bool leadsNowhereYet(const std::filesystem::path& path)
{
    std::error_code error;
    return std::filesystem::is_symlink(std::filesystem::symlink_status(path, error)) &&
           std::filesystem::status(path, error).type() == std::filesystem::file_type::not_found;
}

int removeInterruptedWrites(const std::filesystem::path& path)
{
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    const std::string prefix = "." + path.filename().string() + ".";
    int removed = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.size() != prefix.size() + kTemporarySuffixLength || !name.starts_with(prefix))
            continue;
        const bool madeByAWrite = std::ranges::all_of(name.substr(prefix.size()), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) != 0;
        });
        std::error_code ignored;
        if (madeByAWrite && it->is_regular_file(ignored) && std::filesystem::remove(it->path(), ignored))
            ++removed;
    }
    return removed;
}

}  // namespace kel
