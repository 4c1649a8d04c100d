#pragma once

#include "app/WindowRegistry.h"
#include "platform/AppPaths.h"
#include "platform/UserDefaults.h"

#include <memory>

namespace kel {
class MainExecutor;
}
namespace kel::control {
class ControlStatePersistenceStore;
}
namespace kel::library {
class LibraryPersistenceStore;
}
namespace kel::streams {
class RenderEngineFrameTapHost;
class StreamOutputController;
}

namespace kel::app {

class AppMenus;
class AppPreferences;

// The composition root: creates every long-lived object of the process
// exactly once, in a fixed order, declares the windows ("output", "library",
// "settings") and the menus, and on shutdown() releases everything in the
// reverse order, stopping and joining every thread. One per process, made and
// used on the GUI thread after the QApplication exists.
class KelvarinApp {
public:
    // `defaults` is the preferences store; without one the JSON store in the
    // configuration folder is used (tests pass a memory store).
    KelvarinApp(AppPaths paths, std::unique_ptr<UserDefaults> defaults, MainExecutor& mainExecutor);
    ~KelvarinApp();
    KelvarinApp(const KelvarinApp&) = delete;
    KelvarinApp& operator=(const KelvarinApp&) = delete;

    // The one preferences object of the process; every component gets this.
    AppPreferences& preferences() { return *m_preferences; }
    streams::StreamOutputController& streamOutputController() { return *m_streamOutputController; }
    WindowRegistry& windows() { return m_windows; }
    AppMenus& menus() { return *m_menus; }

    // Closes the windows, then stops and releases the objects in the reverse
    // order of their creation. Afterwards no queue thread may be left: any
    // that is gets one error line naming it. Idempotent; the destructor calls
    // it.
    void shutdown();

private:
    void compose();
    void declareWindows();

    AppPaths m_paths;
    MainExecutor& m_mainExecutor;
    bool m_shutDown = false;

    std::unique_ptr<UserDefaults> m_defaults;
    std::unique_ptr<AppPreferences> m_preferences;
    // Both held here until the central state exists and takes them.
    std::unique_ptr<library::LibraryPersistenceStore> m_libraryStore;
    std::unique_ptr<control::ControlStatePersistenceStore> m_controlStateStore;
    std::unique_ptr<streams::RenderEngineFrameTapHost> m_streamTapHost;
    std::shared_ptr<streams::StreamOutputController> m_streamOutputController;

    WindowRegistry m_windows;
    std::unique_ptr<AppMenus> m_menus;
};

}  // namespace kel::app
