/*
 * Turns the update controller into one menu action. Triggering the action starts a check, and a
 * subscription to canCheckForUpdates keeps the action's enabled state in step with the controller.
 */
#include "app/CheckForUpdatesCommand.h"

#include "app/update/SoftwareUpdateController.h"

#include <QAction>

namespace kel::app {

CheckForUpdatesCommand::CheckForUpdatesCommand(update::SoftwareUpdateController& updates, QObject* parent)
    : QObject(parent)
    , m_action(new QAction(QStringLiteral("Check for Updates\u2026"), this))
{
    m_action->setMenuRole(QAction::NoRole);
    connect(m_action, &QAction::triggered, this, [&updates] { updates.checkForUpdates(); });
    m_canCheck = updates.canCheckForUpdates().subscribe([this](const bool& can) { m_action->setEnabled(can); });
}

}  // namespace kel::app
