#pragma once

#include "app/update/SoftwareVersion.h"
#include "platform/Result.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kel::update {

// One release as the update feed announces it.
struct UpdateInfo {
    SoftwareVersion version;
    std::string releaseNotes;  // plain text, may be empty
    std::string downloadURL;   // absolute https URL
    std::array<std::uint8_t, 32> sha256{};
    std::array<std::uint8_t, 64> signature{};  // Ed25519 over the file's bytes
};

// The update feed document: one JSON object of at most 1 MiB with
// "version", "releaseNotes", "downloadURL", "sha256" (64 hexadecimal digits)
// and "signature" (Base64 of 64 bytes). Unknown keys are ignored. Pure.
class UpdateFeed {
public:
    static constexpr std::size_t kMaximumBytes = 1024 * 1024;

    // The error's message is the detail that follows "The update feed is not
    // valid: ", e.g. "it is not a JSON object".
    static Result<UpdateInfo> parse(std::string_view document);
};

}  // namespace kel::update
