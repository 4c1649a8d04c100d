#pragma once

#include "app/update/UpdateNetworkWorker.h"
#include "app/update/Updater.h"
#include "platform/MainTimer.h"

#include <chrono>
#include <memory>

namespace kel::update {

// The standard updater controller: owns the Updater and, when a feed is
// configured and no transport is given, the network worker it uses; the
// user driver is the caller's and must outlive it. Starts the automatic
// check when made, that is at launch, and asks again every hour while it
// lives, so a server that runs for weeks still checks once a day (the
// updater decides from the stored last-check time whether one is due).
// Main thread; destruction stops the worker (requests aborted, part files
// deleted, thread joined).
class UpdaterController {
public:
    static constexpr std::chrono::hours kDueCheckInterval{1};

    struct Dependencies {
        Updater::Dependencies updater;  // a null `transport`: the network worker
        UpdateNetworkWorker::Options network;
        MainTimer* timer = nullptr;  // null: the Qt event loop's; must outlive the controller
    };

    explicit UpdaterController(Dependencies dependencies);
    ~UpdaterController();
    UpdaterController(const UpdaterController&) = delete;
    UpdaterController& operator=(const UpdaterController&) = delete;

    Updater& updater() { return *m_updater; }
    // A user-initiated check.
    void checkForUpdates() { m_updater->checkForUpdates(); }

private:
    void scheduleDueCheck();

    std::shared_ptr<UpdateNetworkWorker> m_worker;
    std::unique_ptr<Updater> m_updater;
    std::unique_ptr<MainTimer> m_ownTimer;
    MainTimer* m_timer = nullptr;
    MainTimer::Token m_dueCheck;
};

}  // namespace kel::update
