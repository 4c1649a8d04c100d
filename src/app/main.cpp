// Kelvarin Server. Takes no arguments and reads no variables of its own; its
// folders follow HOME, XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_RUNTIME_DIR and
// TMPDIR.
#include "app/KelvarinApp.h"
#include "app/core/QuitSignalHandler.h"
#include "app/SingleInstanceLock.h"
#include "platform/AppPaths.h"
#include "platform/Log.h"
#include "platform/QtMainExecutor.h"
#include "platform/QtMainTimer.h"
#include "platform/QtMessageLog.h"

#include <QApplication>
#include <QMessageBox>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <memory>

int main(int argc, char** argv)
{
    kel::installQtMessageLog();
    QApplication application(argc, argv);
    // Qt takes the locale from the environment; numbers shown to the user
    // always use ".".
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setApplicationName(QStringLiteral("Kelvarin"));
    const auto appLog = kel::logger();
    // Installed before anything else is made: a signal that arrives during
    // start-up waits in the socket and quits as soon as the event loop runs.
    kel::app::QuitSignalHandler quitSignals([] { QCoreApplication::quit(); });

    const kel::AppPaths paths = kel::AppPaths::fromEnvironment();

    kel::app::SingleInstanceLock lock(paths.configFolder() / "instance.lock");
    switch (lock.acquire()) {
    case kel::app::SingleInstanceLock::Outcome::acquired:
        break;
    case kel::app::SingleInstanceLock::Outcome::heldByAnotherInstance: {
        const char* message = "Kelvarin is already running.";
        std::fprintf(stderr, "%s\n", message);
        QMessageBox::critical(nullptr, QStringLiteral("Kelvarin"), QString::fromUtf8(message));
        return 1;
    }
    case kel::app::SingleInstanceLock::Outcome::failed:
        appLog->warn("Could not create the instance lock {}; a second instance would not be refused",
                     lock.path().string());
        break;
    }

    kel::app::KelvarinApp::Options options;
    options.core.paths = paths;
    options.core.mainExecutor = std::make_shared<kel::QtMainExecutor>();
    options.core.mainTimer = std::make_shared<kel::QtMainTimer>();
    kel::app::KelvarinApp app(std::move(options));
    QObject::connect(&application, &QCoreApplication::aboutToQuit, [&app] { app.shutdown(); });

    app.windows().open("output");
    const int code = QApplication::exec();
    app.shutdown();
    if (app.renderThreadLeftRunning()) {
        // Everything is saved and every other thread joined, but a render
        // thread stuck in a GL call still uses the GL platform and the
        // display connection: tearing Qt and the libraries down under it
        // could crash or hang, so the process ends here.
        appLog->warn("Ending without waiting for the render thread");
        appLog->flush();
        lock.release();
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}
