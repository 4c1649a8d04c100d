/*
 * Reads files through POSIX calls, keeping a missing path (an empty optional) apart from every
 * other failure (an Error with the path and the strerror text). readWholeFile opens whatever is at
 * the path and reads it to its end. The regular-file variants go through openRegularFile, which
 * runs stat, opens without blocking, checks again with fstat and then switches back to blocking
 * reads. readRegularFileUpTo turns down a file whose fstat size is over the limit. readAndClose
 * stops one byte past the limit, so a file that grows while it is read is caught too. readAndClose
 * closes its descriptor on every return.
 */
#include "platform/ReadWholeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace kel {
namespace {

Error errorFor(const std::filesystem::path& path, int error)
{
    // strerror is given the errno value that each caller saved, because a close() made in between
    // may change errno.
    return Error{path.string() + ": " + std::strerror(error)};
}

// Reads `fd` to its end, or until it has given more than `maxBytes`, and
// closes it.
Result<std::string> readAndClose(int fd, const std::filesystem::path& path, std::uintmax_t maxBytes)
{
    std::string bytes;
    char buffer[65536];
    for (;;) {
        // The bytes still allowed, plus one more, so that crossing the limit can be seen. With
        // maxBytes 10 and 10 bytes held, room is 1; a read of 1 byte makes the size 11, which is
        // over the limit.
        const std::uintmax_t room = maxBytes - std::min<std::uintmax_t>(bytes.size(), maxBytes) + 1;
        // The request is capped at the buffer's size and at room, so no more than maxBytes + 1
        // bytes are ever held.
        const ssize_t n = ::read(fd, buffer, static_cast<std::size_t>(std::min<std::uintmax_t>(sizeof buffer, room)));
        if (n == 0)
            break;
        if (n < 0) {
            // A read cut short by a signal is simply issued again.
            if (errno == EINTR)
                continue;
            // errno is saved before close(), which may overwrite it.
            const int error = errno;
            ::close(fd);
            return errorFor(path, error);
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
        // One byte over the limit is enough; the caller compares the size again to tell this case
        // from a normal end of file.
        if (bytes.size() > maxBytes)
            break;
    }
    ::close(fd);
    return bytes;
}

// One below the maximum, so that the "+ 1" in readAndClose's room cannot wrap around to zero.
constexpr std::uintmax_t kNoLimit = std::numeric_limits<std::uintmax_t>::max() - 1;

}  // namespace

Result<std::optional<int>> openRegularFile(const std::filesystem::path& path, std::uintmax_t& size)
{
    // Looked at before opening: opening a device runs its driver, which can
    // have effects of its own (a tape rewinds, a terminal becomes ours).
    struct stat before {};
    // stat follows symbolic links, so a link is judged by the file it names.
    if (::stat(path.c_str(), &before) != 0) {
        if (errno == ENOENT)
            return std::optional<int>();
        return errorFor(path, errno);
    }
    if (!S_ISREG(before.st_mode))
        return Error{path.string() + ": not a regular file"};
    // Something swapped in after the look is caught on the opened file below.
    // O_NONBLOCK: opening a FIFO without a writer would otherwise wait for one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT)
            return std::optional<int>();
        return errorFor(path, errno);
    }
    struct stat info {};
    // The check is made again on the descriptor itself, so a file swapped in after stat is still
    // caught.
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        return errorFor(path, error);
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return Error{path.string() + ": not a regular file"};
    }
    // O_NONBLOCK was only needed for the open; the caller gets a descriptor with ordinary blocking
    // reads, and on failure the descriptor is closed.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int error = errno;
        ::close(fd);
        return errorFor(path, error);
    }
    // The size is fstat's, taken from the opened file and not from the earlier stat.
    size = static_cast<std::uintmax_t>(info.st_size);
    return std::optional<int>(fd);
}

Result<std::optional<std::string>> readWholeFile(const std::filesystem::path& path)
{
    // No type check and no O_NONBLOCK here, so a FIFO is read as a stream and its open may wait
    // for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return std::optional<std::string>();
        return errorFor(path, errno);
    }
    auto read = readAndClose(fd, path, kNoLimit);
    if (!read)
        return read.error();
    return std::optional<std::string>(std::move(read).value());
}

Result<std::optional<std::string>> readRegularFile(const std::filesystem::path& path)
{
    // With kNoLimit the limit is never reached in practice, so only bytes is passed on; it is
    // empty when nothing exists at the path.
    auto read = readRegularFileUpTo(path, kNoLimit);
    if (!read)
        return read.error();
    return std::move(read->bytes);
}

Result<LimitedFileRead> readRegularFileUpTo(const std::filesystem::path& path, std::uintmax_t maxBytes)
{
    std::uintmax_t size = 0;
    auto opened = openRegularFile(path, size);
    if (!opened)
        return opened.error();
    // Nothing exists at the path: both fields stay empty.
    if (!*opened)
        return LimitedFileRead{};
    // Over the limit by fstat's size: the file is closed without reading, and that size is
    // reported.
    if (size > maxBytes) {
        ::close(**opened);
        return LimitedFileRead{std::nullopt, size};
    }
    auto read = readAndClose(**opened, path, maxBytes);
    if (!read)
        return read.error();
    // The file grew past the limit while it was read; the count of bytes read so far (maxBytes +
    // 1) is reported instead of the content.
    if (read->size() > maxBytes)
        return LimitedFileRead{std::nullopt, read->size()};
    return LimitedFileRead{std::move(read).value(), std::nullopt};
}

}  // namespace kel
