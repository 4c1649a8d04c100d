#include "platform/ReadWholeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kel {
namespace {

Error errorFor(const std::filesystem::path& path, int error)
{
    return Error{path.string() + ": " + std::strerror(error)};
}

// Reads `fd` to its end and closes it.
Result<std::optional<std::string>> readAndClose(int fd, const std::filesystem::path& path)
{
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int error = errno;
            ::close(fd);
            return errorFor(path, error);
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return std::optional<std::string>(std::move(bytes));
}

}  // namespace

Result<std::optional<std::string>> readWholeFile(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return std::optional<std::string>();
        return errorFor(path, errno);
    }
    return readAndClose(fd, path);
}

Result<std::optional<std::string>> readRegularFile(const std::filesystem::path& path)
{
    // Looked at before opening: opening a device runs its driver, which can
    // have effects of its own (a tape rewinds, a terminal becomes ours).
    struct stat before {};
    if (::stat(path.c_str(), &before) != 0) {
        if (errno == ENOENT)
            return std::optional<std::string>();
        return errorFor(path, errno);
    }
    if (!S_ISREG(before.st_mode))
        return Error{path.string() + ": not a regular file"};
    // Something swapped in after the look is caught on the opened file below.
    // O_NONBLOCK: opening a FIFO without a writer would otherwise wait for one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT)
            return std::optional<std::string>();
        return errorFor(path, errno);
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        return errorFor(path, error);
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return Error{path.string() + ": not a regular file"};
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int error = errno;
        ::close(fd);
        return errorFor(path, error);
    }
    return readAndClose(fd, path);
}

}  // namespace kel
