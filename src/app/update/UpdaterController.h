#pragma once

#include "app/update/UpdateNetworkWorker.h"
#include "app/update/Updater.h"

#include <memory>

namespace kel::update {

// The standard updater controller: owns the Updater and, when a feed is
// configured, the network worker it uses; the user driver is the caller's
// and must outlive it. Starts the automatic check once when made, that is
// at launch. Main thread; destruction stops the worker (requests aborted,
// part files deleted, thread joined).
class UpdaterController {
public:
    struct Dependencies {
        Updater::Dependencies updater;  // its `transport` is ignored
        UpdateNetworkWorker::Options network;
    };

    explicit UpdaterController(Dependencies dependencies);
    ~UpdaterController();
    UpdaterController(const UpdaterController&) = delete;
    UpdaterController& operator=(const UpdaterController&) = delete;

    Updater& updater() { return *m_updater; }
    // A user-initiated check.
    void checkForUpdates() { m_updater->checkForUpdates(); }

private:
    std::shared_ptr<UpdateNetworkWorker> m_worker;
    std::unique_ptr<Updater> m_updater;
};

}  // namespace kel::update
