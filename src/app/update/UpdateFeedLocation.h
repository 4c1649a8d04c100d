#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace kel {
class UserDefaults;
}

namespace kel::update {

// Where the update feed lives and the Ed25519 public key its downloads are
// signed with. Only an absolute https URL and a 32-byte key make one.
struct UpdateFeedLocation {
    std::string feedURL;
    std::array<std::uint8_t, 32> publicKey{};

    bool operator==(const UpdateFeedLocation&) const = default;
};

// The user-defaults keys "updateFeedURL" and "updateFeedPublicKey" (Base64
// of the 32 raw key bytes) when "updateFeedURL" holds a non-empty string;
// otherwise the installed `update-feed.json` in `resourceFolder`
// ({"feedURL": …, "publicKey": …}). None when neither gives a valid pair;
// a present but unusable one logs one warning saying why, a missing file is
// silent. Main thread (it reads the user defaults).
std::optional<UpdateFeedLocation> loadUpdateFeedLocation(const UserDefaults& defaults,
                                                         const std::filesystem::path& resourceFolder);

// True for an absolute https URL with a host.
bool isHttpsURL(const std::string& url);

}  // namespace kel::update
