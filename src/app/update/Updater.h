#pragma once

#include "app/update/SoftwareVersion.h"
#include "app/update/UpdateFeed.h"
#include "app/update/UpdateFeedLocation.h"
#include "platform/MainExecutor.h"
#include "platform/Observable.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace kel {
class UserDefaults;
}

namespace kel::update {

class UpdateTransport;
class UpdateUserDriver;

// Checks the configured feed for a newer release and downloads it on
// request (or, with the automatic-download flag, after an automatic check).
// A download is kept only when its SHA-256 and its Ed25519 signature under
// the configured key match; it is never made executable, opened or run.
//
// Main thread. Transport results come back through the MainExecutor holding
// the updater weakly, so a late result after destruction does nothing. The
// flags live in the user defaults ("automaticallyChecksForUpdates",
// "automaticallyDownloadsUpdates", "lastUpdateCheckTime").
class Updater {
public:
    struct Dependencies {
        UserDefaults& defaults;
        std::shared_ptr<MainExecutor> mainExecutor;
        std::optional<UpdateFeedLocation> feed;  // none: no checks at all
        SoftwareVersion currentVersion;
        std::filesystem::path downloadFolder;  // empty: the user's download folder
        std::shared_ptr<UpdateTransport> transport;  // needed only with a feed
        UpdateUserDriver* userDriver = nullptr;
        std::function<std::chrono::system_clock::time_point()> clock;  // null: the system clock
    };

    explicit Updater(Dependencies dependencies);
    ~Updater();
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    // True exactly while a feed is configured and no check or download runs.
    Observable<bool>& canCheckForUpdates();
    // A user-initiated check; nothing while one cannot start.
    void checkForUpdates();
    // The automatic check: when the flag is on, nothing runs, and the last
    // check is absent, 24 hours or more ago, or in the future, stores the
    // time and checks.
    void startAutomaticCheckIfDue();
    // Downloads the release the last check found (the dialog's [Download]).
    void downloadUpdate();
    // Aborts a running download; its part file is deleted, no dialog follows.
    void cancelDownload();

    bool automaticallyChecksForUpdates() const;
    void setAutomaticallyChecksForUpdates(bool on);
    bool automaticallyDownloadsUpdates() const;
    void setAutomaticallyDownloadsUpdates(bool on);

    const SoftwareVersion& currentVersion() const;
    // The folder downloads go to (the option, else the user's download folder).
    std::filesystem::path downloadFolder() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

}  // namespace kel::update
