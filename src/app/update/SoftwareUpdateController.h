#pragma once

#include "app/update/UpdaterController.h"
#include "platform/Observable.h"

#include <memory>

namespace kel::update {

// Owns the updater controller for the life of the process and mirrors one
// fact of it for the menus: whether a check can start now. Changes of the
// updater's can-check state reach `canCheckForUpdates` only through the
// MainExecutor, holding this controller's state weakly, so a report after
// destruction changes nothing. Main thread.
class SoftwareUpdateController {
public:
    // The updater controller is made here; the automatic check starts.
    explicit SoftwareUpdateController(UpdaterController::Dependencies dependencies);
    ~SoftwareUpdateController();
    SoftwareUpdateController(const SoftwareUpdateController&) = delete;
    SoftwareUpdateController& operator=(const SoftwareUpdateController&) = delete;

    // False until made; then follows the updater.
    Observable<bool>& canCheckForUpdates();
    // Starts a user-initiated check.
    void checkForUpdates();
    UpdaterController& updaterController();

private:
    struct State;
    std::shared_ptr<State> m_state;
    std::unique_ptr<UpdaterController> m_updaterController;
    Subscription m_canCheckObservation;
};

}  // namespace kel::update
