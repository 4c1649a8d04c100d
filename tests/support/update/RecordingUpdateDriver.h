/*
 * Test double for the updater's user driver. It turns each display call into one text line in
 * calls, so a test can compare a single vector of strings. Progress reports are only counted,
 * keeping the latest pair, and never appear in calls.
 */
#pragma once

#include "app/update/UpdateUserDriver.h"

#include <string>
#include <vector>

namespace kel::test {

// Records what the updater shows, one line per call, e.g.
// "upToDate 1.2.0", "available 1.10.0 notes=… url=…", "downloaded <path>".
class RecordingUpdateDriver final : public update::UpdateUserDriver {
public:
    void showUpToDate(const update::SoftwareVersion& current) override { calls.push_back("upToDate " + current.text()); }
    void showUpdateAvailable(const update::UpdateInfo& info, const update::SoftwareVersion& current,
                             const std::optional<std::string>& failure) override
    {
        // The failure suffix is added only when a failure text is given.
        calls.push_back("available " + info.version.text() + " over " + current.text() + " notes=" +
                        info.releaseNotes + " url=" + info.downloadURL + (failure ? " failure=" + *failure : ""));
    }
    void showDownloadProgress(std::int64_t received, std::int64_t total) override
    {
        ++progressReports;
        // Each report overwrites the previous one, so only the latest received/total pair is kept.
        lastProgress = {received, total};
    }
    void showDownloaded(const update::UpdateInfo& info, const std::filesystem::path& file) override
    {
        calls.push_back("downloaded " + info.version.text() + " " + file.string());
        downloadedFile = file;
    }
    void showFailure(const std::string& title, const std::string& reason) override
    {
        calls.push_back("failure " + title + " | " + reason);
    }

    std::vector<std::string> calls;
    int progressReports = 0;
    std::pair<std::int64_t, std::int64_t> lastProgress{};
    std::filesystem::path downloadedFile;
};

}  // namespace kel::test
