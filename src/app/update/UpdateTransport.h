#pragma once

#include "platform/Result.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace kel::update {

// What the updater asks of the network. Callbacks run on the transport's own
// thread (or, in tests, wherever the fake calls them); the updater brings
// them to the main thread itself. Failures carry the reason text shown to
// the user. One feed request and one download at a time.
class UpdateTransport {
public:
    struct DownloadRequest {
        std::string url;
        std::filesystem::path partFile;  // "{name}.part" in the download folder
        std::array<std::uint8_t, 32> expectedSha256{};
        std::array<std::uint8_t, 64> signature{};
        std::array<std::uint8_t, 32> publicKey{};
    };
    struct DownloadOutcome {
        bool cancelled = false;
        std::filesystem::path file;  // the verified file, when no failure
        std::string failure;         // empty on success or cancel
    };
    using FeedCallback = std::function<void(Result<std::string>)>;
    using ProgressCallback = std::function<void(std::int64_t received, std::int64_t total)>;  // total -1: unknown
    using DownloadCallback = std::function<void(DownloadOutcome)>;

    virtual ~UpdateTransport() = default;

    // The feed document's bytes, or the reason it could not be had.
    virtual void fetchFeed(const std::string& url, FeedCallback done) = 0;
    // Writes the part file, verifies checksum and signature and moves it to
    // its final name (see placeVerifiedDownload); every failure deletes the
    // part file.
    virtual void download(DownloadRequest request, ProgressCallback progress, DownloadCallback done) = 0;
    // Aborts a running download and deletes its part file; `done` is then
    // called with `cancelled`.
    virtual void cancel() = 0;
};

}  // namespace kel::update
