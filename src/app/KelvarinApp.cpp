#include "app/KelvarinApp.h"

#include "app/AboutBox.h"
#include "app/AppMenus.h"
#include "app/CheckForUpdatesCommand.h"
#include "app/EngineContextFactory.h"
#include "app/LaunchPlacement.h"
#include "app/OutputCommands.h"
#include "app/OutputCommandsModel.h"
#include "app/OutputWindow.h"
#include "app/OutputWindowUtilities.h"
#include "preferences/AppPreferences.h"
#include "app/update/SoftwareUpdateController.h"
#include "app/update/ui/UpdateDialogs.h"
#include "library/ui/LibraryWindowView.h"
#include "shaders/ui/ShaderEditorPresenter.h"
#include "platform/Log.h"
#include "platform/SerialQueue.h"
#include "platform/WorkerPool.h"
#include "platform/gfx/GlContext.h"
#include "rendering/external/ExternalOutputController.h"
#include "rendering/ui/QScreenDisplayEnumerator.h"
#include "rendering/ui/WindowExternalOutputSession.h"
#include "rendering/ui/WindowPresentMode.h"
#include "settings/ui/AppSettingsView.h"
#include "streams/StreamOutputController.h"
#include "streams/config/AppStateSourceSlotEditing.h"
#include "streams/config/SourcePreviewContext.h"
#include "streams/ui/NDIConfigurationPresenter.h"
#include "streams/ui/OMTConfigurationPresenter.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QOffscreenSurface>

#include <string>
#include <vector>

namespace kel::app {

namespace {

const auto appLog = kel::logger();

constexpr int kLibraryWidth = 1200;
constexpr int kLibraryHeight = 820;
// The smallest the Library is made to fit beside the Output at launch: five
// columns of slots (LibraryWindowView::widthForColumns), and three rows.
constexpr int kLibraryNarrowestColumns = 5;
constexpr int kLibraryLowestHeight = 400;

void logEngineContext(const std::shared_ptr<gfx::GlContext>& device)
{
    if (!device)
        return;  // the engine said why
    const bool swaps = rendering::presentModeFor(device) == rendering::WindowPresentMode::swap;
    kel::logger("RenderEngine")
        ->info("Rendering on {}; windows {}", device->rendererName(),
               swaps ? "are drawn into and swapped" : "show copies of the canvas");
}

}  // namespace

KelvarinApp::KelvarinApp(Options options)
{
    // Closing or hiding windows never ends the show: only Quit, a signal or
    // the session ending do. With the windows gone the Library comes back
    // (keepAHomeWindow).
    QGuiApplication::setQuitOnLastWindowClosed(false);
    if (options.onScreenContext) {
        m_offscreen = makeEngineOffscreenSurface();
        options.core.contextFactory = makeEngineContextFactory(*m_offscreen);
    }
    // The core makes everything that needs no window; the external output
    // and the updates are made while it composes, before the engine is
    // attached and started, so a display's native resolution is the canvas
    // size of the first frame.
    options.core.beforeEngineStarts = [this, feed = std::move(options.updateFeed)](ServerCore& core) mutable {
        logEngineContext(core.renderEngine()->metalDevice());
        makeExternalOutput(core);
        makeSoftwareUpdates(core, std::move(feed));
    };
    m_core = std::make_unique<ServerCore>(std::move(options.core));

    m_windowWatch = std::make_unique<QObject>();
    makeSlotWindowPresenters();
    declareWindows();
}

KelvarinApp::~KelvarinApp()
{
    shutdown();
}

void KelvarinApp::makeExternalOutput(ServerCore& core)
{
    // 7. External output: the screens through Qt, full-screen window
    //    sessions, which answer the menus' shortcuts (they have no menu bar).
    m_displays = std::make_unique<rendering::QScreenDisplayEnumerator>();
    m_sessionFactory = std::make_unique<rendering::WindowExternalOutputSessionFactory>(
        *m_displays, core.mainExecutor(),
        [this](const QKeyEvent& event) { return m_menus && m_menus->triggerShortcut(event); });
    m_externalOutput = std::make_unique<rendering::ExternalOutputController>(
        core.renderEngine(), core.preferences(), *m_displays, *m_sessionFactory, core.mainExecutor());
}

void KelvarinApp::makeSoftwareUpdates(ServerCore& core, std::optional<update::UpdateFeedLocation> feed)
{
    // 11. Software updates, with their dialogs.
    if (!feed)
        feed = update::loadUpdateFeedLocation(core.userDefaults(), core.paths().resourceFolder());
    m_updateDialogs = std::make_unique<UpdateDialogs>();
    update::UpdaterController::Dependencies dependencies{
        .updater =
            {
                .defaults = core.userDefaults(),
                .mainExecutor = core.mainExecutor(),
                .feed = std::move(feed),
                .currentVersion = update::SoftwareVersion::parse(KEL_VERSION).value(),
                .downloadFolder = {},
                .transport = nullptr,
                .userDriver = m_updateDialogs.get(),
                .clock = nullptr,
            },
        .network = {},
    };
    m_softwareUpdates = std::make_unique<update::SoftwareUpdateController>(std::move(dependencies));
    update::Updater& updater = m_softwareUpdates->updaterController().updater();
    m_updateDialogs->setActions([&updater] { updater.downloadUpdate(); }, [&updater] { updater.cancelDownload(); });
}

void KelvarinApp::watchMenuWindow(QWidget& window)
{
    // Checked once the window is gone, when the registry no longer has it.
    QObject::connect(&window, &QObject::destroyed, m_windowWatch.get(), [this] {
        QMetaObject::invokeMethod(m_windowWatch.get(), [this] { keepAHomeWindow(); }, Qt::QueuedConnection);
    });
}

void KelvarinApp::keepAHomeWindow()
{
    if (m_shutDown)
        return;
    // A minimised window counts as gone: without a taskbar nothing on screen
    // leads back to it.
    for (const char* id : {"output", "library"})
        if (const QWidget* window = m_windows.window(id); window && window->isVisible() && !window->isMinimized())
            return;
    // The Library is the application's home on a desktop without a dock:
    // without it and the Output window nothing would reach the menus.
    m_windows.open("library");
}

void KelvarinApp::makeSlotWindowPresenters()
{
    m_shaderEditors = std::make_unique<shaders::ShaderEditorPresenter>(shaders::ShaderEditorPresenter::Dependencies{
        m_core->appState(), m_core->mainExecutor(), m_core->shaderSourceOptions(), nullptr});
    m_shaderEditorPresenter = m_shaderEditors.get();
    const auto& appState = m_core->appState();
    m_sourceSlotEditing =
        std::make_unique<streams::AppStateSourceSlotEditing>(appState, m_core->deferredRelease());
    m_ndiPresenter =
        std::make_unique<streams::ui::NDIConfigurationPresenter>(*m_sourceSlotEditing, appState->ndiDiscovery());
    m_omtPresenter =
        std::make_unique<streams::ui::OMTConfigurationPresenter>(*m_sourceSlotEditing, appState->omtDiscovery());
    m_ndiConfigurationPresenter = m_ndiPresenter.get();
    m_omtConfigurationPresenter = m_omtPresenter.get();
}

void KelvarinApp::declareWindows()
{
    m_outputCommandsModel = std::make_unique<OutputCommandsModel>(
        m_core->preferences(), *m_externalOutput, [this](const std::string& id) { m_windows.open(id); },
        [] { closeOutputWindows(); });
    m_outputCommands = std::make_unique<OutputCommands>(*m_outputCommandsModel);
    m_checkForUpdates = std::make_unique<CheckForUpdatesCommand>(*m_softwareUpdates);
    const int narrowest = library::LibraryWindowView::widthForColumns(kLibraryNarrowestColumns);
    m_launchPlacement = std::make_unique<LaunchPlacement>(QSize(kLibraryWidth, kLibraryHeight),
                                                          QSize(narrowest, kLibraryLowestHeight));
    m_menus = std::make_unique<AppMenus>(m_windows,
                                         AppMenus::Commands{.output = m_outputCommands.get(),
                                                            .checkForUpdates = m_checkForUpdates.get()});

    m_windows.declare("output", [this] {
        auto* window = new OutputWindow(
            {
            .renderEngine = m_core->renderEngine(),
            .outputSurface = m_core->mainOutputSurface(),
            .preferences = m_core->preferences(),
            .openWindow = [this](const std::string& id) { m_windows.open(id); },
            .closeOutputWindows = [] { closeOutputWindows(); },
            .setOutputWindowLevel = [](bool alwaysOnTop) { setOutputWindowLevel(alwaysOnTop); },
            .mainExecutor = m_core->mainExecutor(),
            .surfaceOptions = {},
        },
            m_menus.get());
        watchMenuWindow(*window);
        m_launchPlacement->outputMade(*window);
        return window;
    });
    m_windows.declare("library", [this] {
        auto* window = new QMainWindow;
        window->setWindowTitle(QStringLiteral("Library"));
        window->setCentralWidget(new library::LibraryWindowView({
            .appState = *m_core->appState(),
            .importedFiles = *m_core->importedFileStore(),
            .mainExecutor = *m_core->mainExecutor(),
            .shaderEditor = *m_shaderEditorPresenter,
            .ndiConfiguration = *m_ndiConfigurationPresenter,
            .omtConfiguration = *m_omtConfigurationPresenter,
        }));
        window->resize(kLibraryWidth, kLibraryHeight);
        m_menus->install(*window);
        watchMenuWindow(*window);
        // Not beside an Output that is about to close itself at launch.
        m_launchPlacement->libraryMade(*window,
                                       preferences().showOutputWindow.get() ? m_windows.window("output") : nullptr);
        return window;
    });
    m_windows.declare("about", [this] {
        QWidget* box = makeAboutBox();
        m_menus->addShortcuts(*box);
        return box;
    });
    m_windows.declare("settings", [this] {
        streams::StreamOutputController& streams = streamOutputController();
        auto* window = new settings::AppSettingsView(
            preferences(), externalOutputController(), softwareUpdateController().updaterController().updater(),
            {streams.ndiOutputStatusMessage(), streams.omtOutputStatusMessage()});
        m_menus->addShortcuts(*window);
        return window;
    });
}

void KelvarinApp::shutdown()
{
    if (m_shutDown)
        return;
    m_shutDown = true;

    // No Library comes back for the windows closed here.
    m_windowWatch.reset();
    // The windows refer to the core's objects and to the menus; the output
    // view detaches its surface as it goes.
    m_windows.destroyAll();
    // A slot's windows refer to the central state: they close before it goes.
    m_shaderEditorPresenter = nullptr;
    // Closes every editor: their preview sessions stop while the central
    // state and the engine are still there.
    m_shaderEditors.reset();
    m_ndiConfigurationPresenter = nullptr;
    m_omtConfigurationPresenter = nullptr;
    // The source windows hand their receivers to the release queue, which
    // the core still runs; the previews' context goes after their windows.
    m_ndiPresenter.reset();
    m_omtPresenter.reset();
    m_sourceSlotEditing.reset();
    streams::SourcePreviewContext::releaseShared();
    m_menus.reset();
    m_checkForUpdates.reset();
    m_outputCommands.reset();
    m_outputCommandsModel.reset();
    // Requests aborted, part files deleted, the update thread joined.
    m_softwareUpdates.reset();
    m_updateDialogs.reset();
    // Closes the full-screen session window.
    m_externalOutput.reset();
    m_sessionFactory.reset();
    m_displays.reset();

    // The engine's last task retires its context; the surface that context
    // was current on goes after it.
    m_core->shutdown();
    if (m_core->renderThreadLeftRunning()) {
        // Its context may still be current on this surface: it stays until
        // the process ends, where a leak check still finds it.
        static auto* const kept = new std::vector<std::unique_ptr<QOffscreenSurface>>;
        kept->push_back(std::move(m_offscreen));
    }
    m_offscreen.reset();

    std::string labels;
    for (const std::string& label : SerialQueue::runningLabels())
        labels += (labels.empty() ? "" : ", ") + label;
    for (const std::string& label : WorkerPool::runningLabels())
        labels += (labels.empty() ? "" : ", ") + label;
    if (!labels.empty())
        appLog->error("Queues still running after shutdown: {}", labels);
}

}  // namespace kel::app
