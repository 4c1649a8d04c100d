#pragma once

#include "app/WindowRegistry.h"
#include "app/core/ServerCore.h"

#include <memory>

namespace kel::streams {
class StreamOutputController;
}

namespace kel::app {

class AppMenus;
class AppPreferences;

// The composition root: the windowless core (ServerCore, which makes every
// long-lived object in a fixed order) and beside it the windows ("output",
// "library", "settings") and the menus. On shutdown() it destroys the
// windows, then shuts the core down, stopping and joining every thread. One
// per process, made and used on the GUI thread after the QApplication exists.
class KelvarinApp {
public:
    // Tests pass a memory store for the defaults, a manual executor and
    // timer, and a hub on the loopback interface.
    explicit KelvarinApp(ServerCore::Options options);
    ~KelvarinApp();
    KelvarinApp(const KelvarinApp&) = delete;
    KelvarinApp& operator=(const KelvarinApp&) = delete;

    // The one preferences object of the process; every component gets this.
    AppPreferences& preferences() { return m_core->preferences(); }
    streams::StreamOutputController& streamOutputController() { return m_core->streamOutputController(); }
    ServerCore& core() { return *m_core; }
    WindowRegistry& windows() { return m_windows; }
    AppMenus& menus() { return *m_menus; }

    // Closes the windows, then shuts the core down. Afterwards no queue
    // thread may be left: any that is gets one error line naming it.
    // Idempotent; the destructor calls it.
    void shutdown();

private:
    void declareWindows();

    bool m_shutDown = false;
    std::unique_ptr<ServerCore> m_core;
    WindowRegistry m_windows;
    std::unique_ptr<AppMenus> m_menus;
};

}  // namespace kel::app
