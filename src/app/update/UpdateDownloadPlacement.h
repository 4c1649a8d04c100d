#pragma once

#include "platform/Result.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace kel::update {

// Opens "{name}.part" for writing: a leftover of that name is removed first,
// the new file is made exclusively with mode 0644 and never through a
// symlink. Returns the file descriptor or the cause.
Result<int> createPartFile(const std::filesystem::path& partFile);

// Moves a verified part file to its name (the part file's name without
// ".part") without replacing anything: when a file of that name exists and
// has the same SHA-256 it is reused (the part file is deleted), otherwise
// "{stem} (2){ext}", "(3)" and so on. Returns the final path or the cause.
Result<std::filesystem::path> placeVerifiedDownload(const std::filesystem::path& partFile,
                                                    const std::array<std::uint8_t, 32>& sha256);

// SHA-256 of a file's content; none when it cannot be read.
std::optional<std::array<std::uint8_t, 32>> fileSha256(const std::filesystem::path& path);

}  // namespace kel::update
