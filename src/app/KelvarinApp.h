#pragma once

#include "app/WindowRegistry.h"
#include "app/core/ServerCore.h"
#include "app/update/UpdateFeedLocation.h"

#include <memory>
#include <optional>

class QObject;
class QOffscreenSurface;
class QWidget;

namespace kel::rendering {
class ExternalOutputController;
class QScreenDisplayEnumerator;
class WindowExternalOutputSessionFactory;
}  // namespace kel::rendering
namespace kel::shaders {
class ShaderEditorPresenter;
}
namespace kel::streams {
class AppStateSourceSlotEditing;
class StreamOutputController;
}  // namespace kel::streams
namespace kel::streams::ui {
class NDIConfigurationPresenter;
class OMTConfigurationPresenter;
}  // namespace kel::streams::ui
namespace kel::library {
class ShaderEditorPresenting;
class SourceConfigurationPresenting;
}  // namespace kel::library
namespace kel::update {
class SoftwareUpdateController;
}

namespace kel::preferences {
class AppPreferences;
}
namespace kel::app {

class AppMenus;
class CheckForUpdatesCommand;
class LaunchPlacement;
class OutputCommands;
class OutputCommandsModel;
class UpdateDialogs;

// The composition root: the windowless core (ServerCore, which makes every
// long-lived object in a fixed order) and beside it what needs screens and
// dialogs: the external output controller, the software updates, the
// windows ("output", "library", "settings", "about") and the menus. On
// shutdown() it destroys the windows, the menus, the updates and the
// external output, then shuts the core down, stopping and joining every
// thread. One per process, made and used on the GUI thread after the
// QApplication exists.
class KelvarinApp {
public:
    struct Options {
        ServerCore::Options core;
        // True: the engine's context comes from the factory below (EGL on a
        // software renderer, Qt's with a GPU, so windows can swap). False
        // keeps `core.contextFactory` as given (tests).
        bool onScreenContext = true;
        // Replaces the configured update feed (tests).
        std::optional<update::UpdateFeedLocation> updateFeed;
    };

    explicit KelvarinApp(Options options);
    ~KelvarinApp();
    KelvarinApp(const KelvarinApp&) = delete;
    KelvarinApp& operator=(const KelvarinApp&) = delete;

    // The one preferences object of the process; every component gets this.
    preferences::AppPreferences& preferences() { return m_core->preferences(); }
    streams::StreamOutputController& streamOutputController() { return m_core->streamOutputController(); }
    ServerCore& core() { return *m_core; }
    rendering::ExternalOutputController& externalOutputController() { return *m_externalOutput; }
    update::SoftwareUpdateController& softwareUpdateController() { return *m_softwareUpdates; }
    WindowRegistry& windows() { return m_windows; }
    AppMenus& menus() { return *m_menus; }
    OutputCommands& outputCommands() { return *m_outputCommands; }
    // The windows of a library slot; they live as long as the application,
    // so a slot's window outlives the Library window that opened it.
    library::ShaderEditorPresenting& shaderEditorPresenter() { return *m_shaderEditorPresenter; }
    library::SourceConfigurationPresenting& ndiConfigurationPresenter() { return *m_ndiConfigurationPresenter; }
    library::SourceConfigurationPresenting& omtConfigurationPresenter() { return *m_omtConfigurationPresenter; }

    // Closes the windows, then ends the updates and the external output,
    // then shuts the core down. Afterwards no queue thread may be left: any
    // that is gets one error line naming it. Idempotent; the destructor
    // calls it.
    void shutdown();
    // After shutdown(): the render thread was stuck and left running (see
    // ServerCore::renderThreadLeftRunning); everything is saved, and the
    // process must end with _exit rather than tear Qt down under it.
    bool renderThreadLeftRunning() const { return m_core->renderThreadLeftRunning(); }

private:
    void makeExternalOutput(ServerCore& core);
    void makeSoftwareUpdates(ServerCore& core, std::optional<update::UpdateFeedLocation> feed);
    void makeSlotWindowPresenters();
    void declareWindows();
    // `window` carries the menu bar: when it goes, keepAHomeWindow runs.
    void watchMenuWindow(QWidget& window);
    // Opens the Library (bringing it back if minimised) when neither window
    // with a menu bar is shown un-minimised.
    void keepAHomeWindow();

    bool m_shutDown = false;
    // Made before the core for the engine's Qt context, destroyed after it.
    std::unique_ptr<QOffscreenSurface> m_offscreen;
    std::unique_ptr<ServerCore> m_core;
    std::unique_ptr<rendering::QScreenDisplayEnumerator> m_displays;
    std::unique_ptr<rendering::WindowExternalOutputSessionFactory> m_sessionFactory;
    std::unique_ptr<rendering::ExternalOutputController> m_externalOutput;
    std::unique_ptr<UpdateDialogs> m_updateDialogs;
    std::unique_ptr<update::SoftwareUpdateController> m_softwareUpdates;
    std::unique_ptr<shaders::ShaderEditorPresenter> m_shaderEditors;
    library::ShaderEditorPresenting* m_shaderEditorPresenter = nullptr;
    library::SourceConfigurationPresenting* m_ndiConfigurationPresenter = nullptr;
    library::SourceConfigurationPresenting* m_omtConfigurationPresenter = nullptr;
    // The NDI and OMT source windows: their seam to the central state and
    // their presenters, which fill the two source roles above.
    std::unique_ptr<streams::AppStateSourceSlotEditing> m_sourceSlotEditing;
    std::unique_ptr<streams::ui::NDIConfigurationPresenter> m_ndiPresenter;
    std::unique_ptr<streams::ui::OMTConfigurationPresenter> m_omtPresenter;
    WindowRegistry m_windows;
    std::unique_ptr<LaunchPlacement> m_launchPlacement;
    std::unique_ptr<OutputCommandsModel> m_outputCommandsModel;
    std::unique_ptr<OutputCommands> m_outputCommands;
    std::unique_ptr<CheckForUpdatesCommand> m_checkForUpdates;
    std::unique_ptr<AppMenus> m_menus;
    // The context of the checks keepAHomeWindow makes; gone at shutdown.
    std::unique_ptr<QObject> m_windowWatch;
};

}  // namespace kel::app
