#include "app/update/UpdaterController.h"

namespace kel::update {

UpdaterController::UpdaterController(Dependencies dependencies)
{
    if (dependencies.updater.feed)
        m_worker = std::make_shared<UpdateNetworkWorker>(std::move(dependencies.network));
    dependencies.updater.transport = m_worker;
    m_updater = std::make_unique<Updater>(std::move(dependencies.updater));
    m_updater->startAutomaticCheckIfDue();
}

UpdaterController::~UpdaterController()
{
    m_updater.reset();
    if (m_worker)
        m_worker->shutdown();
}

}  // namespace kel::update
