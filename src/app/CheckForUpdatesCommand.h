#pragma once

#include "platform/Observable.h"

#include <QObject>

class QAction;

namespace kel::update {
class SoftwareUpdateController;
}

namespace kel::app {

// The "Check for Updates…" item: enabled exactly while the controller says
// a check can start; each use starts one user-initiated check. GUI thread;
// the controller outlives it.
class CheckForUpdatesCommand final : public QObject {
public:
    explicit CheckForUpdatesCommand(update::SoftwareUpdateController& updates, QObject* parent = nullptr);

    QAction* action() const { return m_action; }

private:
    QAction* m_action;
    Subscription m_canCheck;
};

}  // namespace kel::app
