#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>

namespace kel::update {

// True when `signature` is a valid Ed25519 signature by `publicKey` over the
// whole content of the file at `path`. The file is mapped read-only, so a
// large download is not copied into memory. False for any failure (missing
// file, bad key, mismatch). Any thread.
bool verifyEd25519File(const std::filesystem::path& path, const std::array<std::uint8_t, 64>& signature,
                       const std::array<std::uint8_t, 32>& publicKey);

// The same over bytes in memory.
bool verifyEd25519(std::span<const std::uint8_t> message, const std::array<std::uint8_t, 64>& signature,
                   const std::array<std::uint8_t, 32>& publicKey);

}  // namespace kel::update
