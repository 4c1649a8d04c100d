/*
 * Creates the part file a download is written into, hashes files with SHA-256, and moves a
 * verified part file to a free final name. Names are claimed with a rename that refuses to
 * overwrite, so each candidate is tested and taken in one step. An existing file of a candidate
 * name is reused when it is a regular file with the same digest. Every failure path of the
 * placement deletes the part file.
 */
#include "app/update/UpdateDownloadPlacement.h"

#include <QCryptographicHash>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kel::update {

namespace {

std::string cause(int error)
{
    return std::strerror(error);
}

// renameat2 with RENAME_NOREPLACE: never replaces what appeared meanwhile.
int renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to)
{
    // Called through syscall(); it returns -1 and sets errno on failure, which the caller reads.
    return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE));
}

}  // namespace

Result<int> createPartFile(const std::filesystem::path& partFile)
{
    // unlink removes a symlink itself, never its target.
    if (::unlink(partFile.c_str()) != 0 && errno != ENOENT)
        return Error{cause(errno)};
    // O_EXCL makes the open fail if anything of that name appeared after the unlink, and
    // O_NOFOLLOW refuses a symlink.
    const int fd = ::open(partFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return Error{cause(errno)};
    ::fchmod(fd, 0644);  // whatever the umask says, never executable
    return fd;
}

std::optional<std::array<std::uint8_t, 32>> fileSha256(const std::filesystem::path& path)
{
    QFile file(QString::fromStdString(path.string()));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Reads the whole file through the device; a read error gives none.
    if (!hash.addData(&file))
        return std::nullopt;
    const QByteArray digest = hash.result();
    std::array<std::uint8_t, 32> result{};
    std::copy(digest.begin(), digest.end(), result.begin());
    return result;
}

Result<std::filesystem::path> placeVerifiedDownload(const std::filesystem::path& partFile,
                                                    const std::array<std::uint8_t, 32>& sha256)
{
    std::filesystem::path target = partFile;
    // "Kelvarin-Server-1.4.tar.gz.part" gives stem "Kelvarin-Server-1.4.tar" and extension ".gz",
    // so the second name is "Kelvarin-Server-1.4.tar (2).gz".
    target.replace_extension();  // drops ".part"
    const std::string stem = target.stem().string();
    const std::string extension = target.extension().string();
    // Tries at most 999 names: the plain one, then (2) to (999).
    for (int number = 1; number < 1000; ++number) {
        std::filesystem::path candidate = target;
        if (number > 1)
            candidate.replace_filename(stem + " (" + std::to_string(number) + ")" + extension);
        if (renameNoReplace(partFile, candidate) == 0)
            return candidate;
        // Only a taken name moves on; any other error ends the search.
        if (errno != EEXIST) {
            // Saved because unlink may change errno.
            const int error = errno;
            ::unlink(partFile.c_str());
            return Error{cause(error)};
        }
        struct stat info {};
        // lstat with S_ISREG keeps a symlink or directory of that name from being hashed or
        // reused; an unreadable file gives none and never matches.
        if (::lstat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && fileSha256(candidate) == sha256) {
            ::unlink(partFile.c_str());
            return candidate;
        }
    }
    ::unlink(partFile.c_str());
    return Error{"too many files of that name"};
}

}  // namespace kel::update
