#pragma once

#include "platform/Result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace kel {

// The whole content of a file; none when nothing exists at `path`. Any other
// failure (a folder in its place, no permission, an I/O error) is an error
// naming the path and the cause, so that callers can leave such a file alone
// instead of treating it as missing. Reads pipes and devices too (the tools
// read standard input through it).
Result<std::optional<std::string>> readWholeFile(const std::filesystem::path& path);

// As readWholeFile, but only a regular file is read: a folder, FIFO, socket or
// device is an error naming the path and "not a regular file", returned at
// once: such a file is not opened at all (a link is followed to what it names).
// The check is repeated on the opened file, so nothing can be swapped in
// between; opening never waits for a FIFO's writer.
Result<std::optional<std::string>> readRegularFile(const std::filesystem::path& path);

// The regular file at `path`, opened for blocking reads with the checks of
// readRegularFile; none when nothing exists there. The caller closes the
// descriptor. `size` receives fstat's size.
Result<std::optional<int>> openRegularFile(const std::filesystem::path& path, std::uintmax_t& size);

// What readRegularFileUpTo found: the bytes, nothing at the path, or a file
// over the limit, of which nothing is kept.
struct LimitedFileRead {
    std::optional<std::string> bytes;
    // The file's size when it is over the limit: fstat's, taken before
    // reading; for a file that grew past the limit while it was read, the
    // bytes read by then.
    std::optional<std::uintmax_t> tooLarge;
};

// As readRegularFile, but a file of more than `maxBytes` bytes is not read
// (at most maxBytes + 1 bytes are, when it grows meanwhile).
Result<LimitedFileRead> readRegularFileUpTo(const std::filesystem::path& path, std::uintmax_t maxBytes);

}  // namespace kel
