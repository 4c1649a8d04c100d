/*
 * Wraps an UpdaterController and keeps a copy of its can-check flag in a shared State whose
 * Observable is changed only by tasks posted to the main executor. The constructor seeds the copy
 * from the updater's current value, then subscribes to later changes. The destructor cancels that
 * subscription before it destroys the updater controller.
 */
#include "app/update/SoftwareUpdateController.h"

namespace kel::update {

struct SoftwareUpdateController::State {
    Observable<bool> canCheckForUpdates{false};
};

SoftwareUpdateController::SoftwareUpdateController(UpdaterController::Dependencies dependencies)
    : m_state(std::make_shared<State>())
{
    // Taken before the dependencies are moved into the UpdaterController.
    auto executor = dependencies.updater.mainExecutor;
    m_updaterController = std::make_unique<UpdaterController>(std::move(dependencies));
    Observable<bool>& updaterCanCheck = m_updaterController->updater().canCheckForUpdates();
    m_state->canCheckForUpdates.set(updaterCanCheck.get());
    // The current value at once, then every change, each through the main
    // executor; the weak reference makes late reports harmless.
    std::weak_ptr<State> weak = m_state;
    m_canCheckObservation = updaterCanCheck.subscribe([weak, executor](const bool& value) {
        executor->post([weak, value] {
            // A task that runs after destruction finds the State gone and does nothing; an
            // unchanged value is not set again.
            if (auto state = weak.lock())
                if (state->canCheckForUpdates.get() != value)
                    state->canCheckForUpdates.set(value);
        });
    });
}

SoftwareUpdateController::~SoftwareUpdateController()
{
    // Cancelled first because the subscription is on the updater controller's own observable,
    // which reset() destroys.
    m_canCheckObservation.cancel();
    m_updaterController.reset();
}

Observable<bool>& SoftwareUpdateController::canCheckForUpdates()
{
    return m_state->canCheckForUpdates;
}

void SoftwareUpdateController::checkForUpdates()
{
    m_updaterController->checkForUpdates();
}

UpdaterController& SoftwareUpdateController::updaterController()
{
    return *m_updaterController;
}

}  // namespace kel::update
