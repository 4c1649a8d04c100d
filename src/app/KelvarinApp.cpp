#include "app/KelvarinApp.h"

#include "app/AppMenus.h"
#include "app/OutputWindow.h"
#include "app/preferences/AppPreferences.h"
#include "control/ControlStatePersistenceStore.h"
#include "library/persistence/LibraryPersistenceStore.h"
#include "platform/JsonUserDefaults.h"
#include "platform/Log.h"
#include "platform/MainExecutor.h"
#include "platform/SerialQueue.h"
#include "platform/WorkerPool.h"
#include "settings/AppSettingsView.h"
#include "streams/FrameTapHost.h"
#include "streams/StreamOutputController.h"

#include <QMainWindow>

#include <string>

namespace kel::app {

namespace {

const auto appLog = kel::logger();

constexpr int kLibraryWidth = 1200;
constexpr int kLibraryHeight = 820;

}  // namespace

KelvarinApp::KelvarinApp(AppPaths paths, std::unique_ptr<UserDefaults> defaults, MainExecutor& mainExecutor)
    : m_paths(std::move(paths))
    , m_mainExecutor(mainExecutor)
    , m_defaults(std::move(defaults))
{
    compose();
    declareWindows();
}

KelvarinApp::~KelvarinApp()
{
    shutdown();
}

void KelvarinApp::compose()
{
    // 1. Preferences over the user defaults. The constructor reads, repairs
    //    and writes back every key before it returns.
    if (!m_defaults)
        m_defaults = std::make_unique<JsonUserDefaults>(m_paths.configFolder() / "preferences.json");
    m_preferences = std::make_unique<AppPreferences>(*m_defaults);

    // 2. Library persistence store at its default location in the data
    //    folder. Nothing loads or saves it until the central state takes it.
    m_libraryStore =
        std::make_unique<library::LibraryPersistenceStore>(library::LibraryPersistenceStore::defaultFile(m_paths));

    // 3. Control-state persistence store at its default location in the data
    //    folder.
    m_controlStateStore = std::make_unique<control::ControlStatePersistenceStore>(
        control::ControlStatePersistenceStore::defaultFile(m_paths));

    // 4. Central state, given the preferences and both persistence stores.

    // 5. Render engine.

    // 6. Main output surface (registered with the engine by the output
    //    window while it is on screen).

    // 7. External output controller, given the engine and the preferences.

    // 8. sACN input adapter with its "kel.remote.sacn.delegate" queue.

    // 9. Remote-input coordinator, given the preferences, the central state
    //    and the adapter.

    // 10. Network stream output. Its frame tap goes to the render engine of
    //     step 5; until that is composed here the host has no engine and
    //     attaches nothing. The executor outlives this object.
    m_streamTapHost = std::make_unique<streams::RenderEngineFrameTapHost>(nullptr);
    m_streamOutputController = streams::StreamOutputController::create(
        *m_streamTapHost, *m_preferences, std::shared_ptr<MainExecutor>(std::shared_ptr<void>{}, &m_mainExecutor));

    // 11. Software-update controller.

    // 12. The central state attaches the render engine (canvas size, scaling
    //     mode, first snapshot) ...

    // 13. ... before the engine starts its frame timer.

    // 14. Each object above is kept in its field from the moment it is made.
}

void KelvarinApp::declareWindows()
{
    m_menus = std::make_unique<AppMenus>(m_windows);

    m_windows.declare("output", [this] {
        // Each output window opens the library the first time it is shown.
        auto* window = new OutputWindow([this] { m_windows.open("library"); });
        m_menus->install(*window);
        return window;
    });
    m_windows.declare("library", [this] {
        auto* window = new QMainWindow;
        window->setWindowTitle(QStringLiteral("Library"));
        window->setCentralWidget(new QWidget(window));
        window->resize(kLibraryWidth, kLibraryHeight);
        m_menus->install(*window);
        return window;
    });
    m_windows.declare("settings", [this] { return new settings::AppSettingsView(*m_preferences); });
}

void KelvarinApp::shutdown()
{
    if (m_shutDown)
        return;
    m_shutDown = true;

    // The windows were declared last and refer to the objects below.
    m_windows.destroyAll();
    m_menus.reset();

    // 13, 12: the render engine stops its frame timer and joins its queue.
    // 11: the software-update controller.
    // 10: senders withdrawn and the send queue joined before the controller goes.
    m_streamOutputController->shutdown();
    m_streamOutputController.reset();
    m_streamTapHost.reset();
    // 9, 8: the coordinator stops the sACN receivers and joins their queues.
    // 7, 6, 5: the external output, the main output surface, the render engine.
    // 4: the central state stops its sources and the snapshot builder.
    // 3:
    m_controlStateStore.reset();
    // 2:
    m_libraryStore.reset();
    // 1:
    m_preferences.reset();
    m_defaults.reset();

    std::string labels;
    for (const std::string& label : SerialQueue::runningLabels())
        labels += (labels.empty() ? "" : ", ") + label;
    for (const std::string& label : WorkerPool::runningLabels())
        labels += (labels.empty() ? "" : ", ") + label;
    if (!labels.empty())
        appLog->error("Queues still running after shutdown: {}", labels);
}

}  // namespace kel::app
