#pragma once

#include "app/update/UpdateFeed.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace kel::update {

// What the user sees of a check or a download. The updater calls it on the
// main thread; the dialogs (UpdateDialogs) or a test's recording driver
// implement it.
class UpdateUserDriver {
public:
    virtual ~UpdateUserDriver() = default;

    virtual void showUpToDate(const SoftwareVersion& current) = 0;
    // `automaticDownloadFailure`: the reason an automatic download failed.
    virtual void showUpdateAvailable(const UpdateInfo& info, const SoftwareVersion& current,
                                     const std::optional<std::string>& automaticDownloadFailure) = 0;
    virtual void showDownloadProgress(std::int64_t received, std::int64_t total) = 0;  // total -1: unknown
    virtual void showDownloaded(const UpdateInfo& info, const std::filesystem::path& file) = 0;
    virtual void showFailure(const std::string& title, const std::string& reason) = 0;
    // Ends a download dialog that the user did not cancel themselves.
    virtual void dismissDownloadProgress() {}
};

}  // namespace kel::update
