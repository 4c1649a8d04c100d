#include "app/KelvarinApp.h"

#include "app/AppMenus.h"
#include "app/OutputWindow.h"
#include "app/preferences/AppPreferences.h"
#include "platform/Log.h"
#include "platform/SerialQueue.h"
#include "platform/WorkerPool.h"
#include "settings/ui/AppSettingsView.h"
#include "streams/StreamOutputController.h"

#include <QMainWindow>

#include <string>

namespace kel::app {

namespace {

const auto appLog = kel::logger();

constexpr int kLibraryWidth = 1200;
constexpr int kLibraryHeight = 820;

}  // namespace

KelvarinApp::KelvarinApp(ServerCore::Options options)
{
    // The core makes everything that needs no window. The external output
    // and the software updates need screens and dialogs and come beside it.
    m_core = std::make_unique<ServerCore>(std::move(options));
    declareWindows();
}

KelvarinApp::~KelvarinApp()
{
    shutdown();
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
    m_windows.declare("settings", [this] { return new settings::AppSettingsView(m_core->preferences()); });
}

void KelvarinApp::shutdown()
{
    if (m_shutDown)
        return;
    m_shutDown = true;

    // The windows were declared last and refer to the core's objects.
    m_windows.destroyAll();
    m_menus.reset();

    m_core->shutdown();

    std::string labels;
    for (const std::string& label : SerialQueue::runningLabels())
        labels += (labels.empty() ? "" : ", ") + label;
    for (const std::string& label : WorkerPool::runningLabels())
        labels += (labels.empty() ? "" : ", ") + label;
    if (!labels.empty())
        appLog->error("Queues still running after shutdown: {}", labels);
}

}  // namespace kel::app
