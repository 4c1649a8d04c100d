/*
 * Builds the updater, first giving it a network worker as transport when a feed is set and no
 * transport is, runs the automatic check at once, then asks again hourly by rescheduling from each
 * timer callback.
 */
#include "app/update/UpdaterController.h"

#include "platform/QtMainTimer.h"

namespace kel::update {

UpdaterController::UpdaterController(Dependencies dependencies)
    : m_timer(dependencies.timer)
{
    if (dependencies.updater.feed && !dependencies.updater.transport) {
        m_worker = std::make_shared<UpdateNetworkWorker>(std::move(dependencies.network));
        dependencies.updater.transport = m_worker;
    }
    m_updater = std::make_unique<Updater>(std::move(dependencies.updater));
    if (!m_timer) {
        m_ownTimer = std::make_unique<QtMainTimer>();
        m_timer = m_ownTimer.get();
    }
    m_updater->startAutomaticCheckIfDue();
    scheduleDueCheck();
}

UpdaterController::~UpdaterController()
{
    // The timer callback captures this, so it is cancelled first; the updater, which may hold the
    // worker as its transport, goes before the worker is shut down.
    m_dueCheck.cancel();
    m_updater.reset();
    if (m_worker)
        m_worker->shutdown();
}

void UpdaterController::scheduleDueCheck()
{
    m_dueCheck = m_timer->schedule(kDueCheckInterval, [this] {
        m_updater->startAutomaticCheckIfDue();
        scheduleDueCheck();
    });
}

}  // namespace kel::update
