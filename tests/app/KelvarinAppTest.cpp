#include "app/AppMenus.h"
#include "app/KelvarinApp.h"
#include "app/OutputCommands.h"
#include "app/OutputWindow.h"
#include "app/core/ServerCore.h"
#include "preferences/AppPreferences.h"
#include "app/update/SoftwareUpdateController.h"
#include "library/persistence/LibraryFileCodec.h"
#include "library/ui/LibraryGridView.h"
#include "library/ui/LibraryWindowView.h"
#include "library/ui/SlotWindowPresenting.h"
#include "platform/AppPaths.h"
#include "platform/LogCapture.h"
#include "platform/MainExecutor.h"
#include "platform/MainTimer.h"
#include "platform/MemoryUserDefaults.h"
#include "platform/SerialQueue.h"
#include "rendering/RenderEngine.h"
#include "rendering/ui/OutputWindowView.h"
#include "settings/ui/AppSettingsView.h"
#include "shaders/source/ShaderMediaSource.h"
#include "shaders/vet/ShaderVetService.h"
#include "streams/StreamOutputController.h"
#include "support/FileText.h"
#include "support/TempDir.h"
#include "support/core/LoopbackCore.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLayout>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

namespace kel::app {
namespace {

// The item right after "About Kelvarin" in the window's "Kelvarin" menu, when
// it is "Check for Updates…".
QAction* checkForUpdatesAction(QMainWindow& window)
{
    const auto menus = window.menuBar()->actions();
    if (menus.isEmpty() || !menus[0]->menu())
        return nullptr;
    const auto items = menus[0]->menu()->actions();
    if (items.size() < 2 || items[0]->text() != "About Kelvarin" || items[1]->text() != "Check for Updates\u2026")
        return nullptr;
    return items[1];
}

class KelvarinAppTest : public ::testing::Test {
protected:
    KelvarinAppTest()
        : m_paths(AppPaths::fromVariables({{"HOME", (m_dir / "home").string()},
                                          {"XDG_CONFIG_HOME", (m_dir / "config").string()},
                                          {"XDG_DATA_HOME", (m_dir / "data").string()}}))
    {
        auto defaults = std::make_unique<MemoryUserDefaults>();
        m_defaults = defaults.get();
        m_app = std::make_unique<KelvarinApp>(options(std::move(defaults)));
    }

    KelvarinApp::Options options(std::unique_ptr<UserDefaults> defaults,
                                 std::optional<update::UpdateFeedLocation> feed = std::nullopt)
    {
        return {.core = test::loopbackCoreOptions(m_paths, std::move(defaults), m_executor,
                                                  std::make_shared<ManualMainTimer>()),
                .onScreenContext = false,
                .updateFeed = std::move(feed)};
    }
    ~KelvarinAppTest() override
    {
        m_app.reset();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Runs the application's event loop until it quits; a watchdog ends a hang
    // with code 99.
    int exec()
    {
        auto connection = QObject::connect(qApp, &QCoreApplication::aboutToQuit, [this] { m_app->shutdown(); });
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        watchdog.start(10000);
        const int code = QApplication::exec();
        QObject::disconnect(connection);
        return code;
    }

    test::TempDir m_dir;
    AppPaths m_paths;
    std::shared_ptr<ManualExecutor> m_executor = std::make_shared<ManualExecutor>();
    MemoryUserDefaults* m_defaults = nullptr;
    std::unique_ptr<KelvarinApp> m_app;
};

TEST_F(KelvarinAppTest, CompositionWritesEveryPreferenceOnce)
{
    EXPECT_EQ(m_defaults->values().size(), 19u);
    EXPECT_EQ(m_defaults->saveCount(), 1);  // one batch for the whole write-back
    EXPECT_EQ(m_app->streamOutputController().ndiOutputStatusMessage().get(), std::nullopt);
    EXPECT_EQ(m_app->streamOutputController().omtOutputStatusMessage().get(), std::nullopt);
    // The control-state store made its folder.
    EXPECT_TRUE(std::filesystem::is_directory(m_paths.dataFolder()));
}

TEST_F(KelvarinAppTest, OutputOpensTheLibraryAndBothCarryTheMenus)
{
    auto* output = qobject_cast<QMainWindow*>(m_app->windows().open("output"));
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(output->windowTitle(), "Output");
    // The default size is the canvas view's, under the menu bar.
    auto* outputWindow = dynamic_cast<OutputWindow*>(output);
    ASSERT_NE(outputWindow, nullptr);
    QApplication::processEvents();
    EXPECT_EQ(outputWindow->view()->size(), QSize(960, 540));
    EXPECT_EQ(outputWindow->view()->y(), output->menuBar()->height());
    EXPECT_EQ(output->size(), QSize(960, 540 + output->menuBar()->height()));
    const QImage canvas = output->grab().toImage();
    EXPECT_EQ(canvas.pixelColor(480, 300), QColor(Qt::black));  // below the menu bar
    QApplication::processEvents();
    m_executor->drain();  // the output view posts the library's opening

    auto* library = qobject_cast<QMainWindow*>(m_app->windows().window("library"));
    ASSERT_NE(library, nullptr);
    EXPECT_TRUE(library->isVisible());
    EXPECT_EQ(library->windowTitle(), "Library");
    // The offscreen screen, 800 × 600, has no room beside the Output: the
    // Library keeps to its narrowest there, on the screen.
    EXPECT_TRUE(library->screen()->availableGeometry().contains(library->frameGeometry()));
    EXPECT_GE(library->width(), 600);
    EXPECT_GE(library->height(), 400);
    auto* content = dynamic_cast<library::LibraryWindowView*>(library->centralWidget());
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(content->grid().model()->rowCount(), 255);

    for (QMainWindow* window : {output, library}) {
        SCOPED_TRACE(window->windowTitle().toStdString());
        const auto menus = window->menuBar()->actions();
        ASSERT_EQ(menus.size(), 3);
        EXPECT_EQ(menus[0]->text(), "Kelvarin");
        EXPECT_EQ(menus[1]->text(), "Output");
        EXPECT_EQ(menus[2]->text(), "Window");
        QAction* check = checkForUpdatesAction(*window);
        ASSERT_NE(check, nullptr);
        EXPECT_FALSE(check->isEnabled());  // no feed configured
        EXPECT_EQ(menus[1]->menu()->actions().first(), m_app->outputCommands().showOutputWindowAction());
    }
}

// The Library window's NDI and OMT roles open the real source windows, and
// quitting closes them before the central state goes.
TEST_F(KelvarinAppTest, SourceRolesOpenTheSourceWindows)
{
    const auto topLevelTitled = [](const QString& title) -> QPointer<QWidget> {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->windowTitle() == title && widget->isVisible())
                return widget;
        return nullptr;
    };
    m_app->ndiConfigurationPresenter().present(5);
    m_app->omtConfigurationPresenter().present(6);
    const QPointer<QWidget> ndi = topLevelTitled(QString::fromUtf8("NDI Video \u2014 Slot 5"));
    const QPointer<QWidget> omt = topLevelTitled(QString::fromUtf8("OMT Video \u2014 Slot 6"));
    EXPECT_TRUE(ndi);
    EXPECT_TRUE(omt);
    m_app->shutdown();
    EXPECT_TRUE(ndi.isNull());
    EXPECT_TRUE(omt.isNull());
}

TEST_F(KelvarinAppTest, CheckForUpdatesIsEnabledWithAConfiguredFeed)
{
    m_app.reset();
    update::UpdateFeedLocation feed{.feedURL = "https://127.0.0.1:9/feed.json", .publicKey = {}};
    feed.publicKey.fill(7);
    m_app = std::make_unique<KelvarinApp>(options(std::make_unique<MemoryUserDefaults>(), feed));
    auto* output = qobject_cast<QMainWindow*>(m_app->windows().open("output"));
    ASSERT_NE(output, nullptr);
    QAction* check = checkForUpdatesAction(*output);
    ASSERT_NE(check, nullptr);
    m_executor->drain();
    EXPECT_TRUE(check->isEnabled());
    EXPECT_TRUE(m_app->softwareUpdateController().canCheckForUpdates().get());
}

TEST_F(KelvarinAppTest, SettingsOpensOnGeneralWithFourTabs)
{
    m_app->menus().settingsAction()->trigger();
    auto* view = dynamic_cast<settings::AppSettingsView*>(m_app->windows().window("settings"));
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(view->windowTitle(), "Settings");
    EXPECT_EQ(view->size(), QSize(560, 500));
    EXPECT_EQ(view->layout()->contentsMargins(), QMargins(20, 20, 20, 20));
    QStringList titles;
    for (int i = 0; i < view->tabs()->count(); ++i)
        titles << view->tabs()->tabText(i);
    EXPECT_EQ(titles, (QStringList{"General", "Output", "Network Output", "sACN"}));
    EXPECT_EQ(view->selectedTab(), settings::SettingsTab::general);

    view->selectTab(settings::SettingsTab::sacn);
    EXPECT_EQ(view->tabs()->currentIndex(), 3);
    m_app->menus().settingsAction()->trigger();  // single instance
    EXPECT_EQ(m_app->windows().window("settings"), view);
}

// The window the application opens edits the application's own objects: the
// store gets the preference, and the central state follows at once.
TEST_F(KelvarinAppTest, SettingsWindowEditsTheApplicationsOwnPreferences)
{
    m_app->menus().settingsAction()->trigger();
    auto* view = dynamic_cast<settings::AppSettingsView*>(m_app->windows().window("settings"));
    ASSERT_NE(view, nullptr);
    QCheckBox* retain = nullptr;
    for (QCheckBox* box : view->findChildren<QCheckBox*>())
        if (box->accessibleName() == "Retain State on Launch")
            retain = box;
    ASSERT_NE(retain, nullptr);
    const std::filesystem::path controlState = m_dir / "data" / "Kelvarin" / "control_state.json";
    ASSERT_FALSE(std::filesystem::exists(controlState));

    retain->click();
    EXPECT_EQ(m_defaults->values().at("retainStateOnRelaunch"), DefaultsValue(true));
    EXPECT_TRUE(std::filesystem::exists(controlState));

    retain->click();
    EXPECT_EQ(m_defaults->values().at("retainStateOnRelaunch"), DefaultsValue(false));
    EXPECT_FALSE(std::filesystem::exists(controlState));
}

TEST_F(KelvarinAppTest, QuitEndsTheLoopWithCodeZeroAndShutsDown)
{
    m_app->windows().open("output");
    QTimer::singleShot(0, m_app->menus().quitAction(), &QAction::trigger);
    EXPECT_EQ(exec(), 0);
    EXPECT_EQ(m_app->windows().window("output"), nullptr);
    EXPECT_EQ(m_app->windows().window("library"), nullptr);
}

// The vet helper is a process of its own: an application that shows no
// shader never starts it, though its layers hold real shader sources.
TEST_F(KelvarinAppTest, NoShaderHelperStartsWithoutAShader)
{
    auto& core = m_app->core();
    for (const auto& [layer, source] : core.appState()->layerShaderSources())
        EXPECT_NE(std::dynamic_pointer_cast<shaders::ShaderMediaSource>(source), nullptr);
    m_app->windows().open("output");
    QApplication::processEvents();
    core.renderEngine()->queue().sync([&] { core.renderEngine()->tick(); });
    const auto vet = core.shaderVetService();
    QTimer::singleShot(0, m_app->menus().quitAction(), &QAction::trigger);
    EXPECT_EQ(exec(), 0);
    EXPECT_EQ(vet->statistics().helperStarts, 0u);
    EXPECT_EQ(vet->helperProcessId(), 0);
}

// Closing windows never ends the process; when neither window with a menu
// bar is left, the Library comes back. Each step runs in the event loop,
// where Qt would quit after the last window.
TEST_F(KelvarinAppTest, ClosingWindowsKeepsRunningAndTheLibraryComesBack)
{
    auto* output = m_app->windows().open("output");
    QApplication::processEvents();
    m_executor->drain();
    QPointer<QWidget> firstLibrary = m_app->windows().window("library");
    ASSERT_NE(firstLibrary, nullptr);
    QAction* showOutput = m_app->outputCommands().showOutputWindowAction();
    ASSERT_TRUE(showOutput->isChecked());

    // Steps still due when the loop ends early go with `steps`. A step that
    // waits for what the one before brought about polls for it: a window made
    // through queued work can take far longer under a sanitizer than here.
    // A quit in between ends exec() with 0 instead of 7.
    QObject steps;
    const auto later = [&steps](int ms, std::function<void()> step) {
        QTimer::singleShot(ms, &steps, std::move(step));
    };
    const auto once = [&steps](std::function<bool()> ready, std::function<void()> step) {
        auto* poll = new QTimer(&steps);
        QObject::connect(poll, &QTimer::timeout, &steps, [poll, ready = std::move(ready), step = std::move(step)] {
            if (!ready())
                return;
            poll->stop();
            poll->deleteLater();
            step();
        });
        poll->start(10);
    };
    const auto shownLibrary = [this]() -> QWidget* {
        QWidget* library = m_app->windows().window("library");
        return library && library->isVisible() ? library : nullptr;
    };
    bool libraryStayedClosed = false;
    QPointer<QWidget> secondLibrary;
    bool secondShown = false;
    bool outputGone = false;
    bool thirdShown = false;
    bool outputStaysOff = false;
    // The Output window is still there: the closed Library stays closed. The
    // home-window check is queued when a window is destroyed; it is delivered
    // before looking, so the look needs no wait of its own.
    later(0, [&] { firstLibrary->close(); });
    once([&] { return !firstLibrary; }, [&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        libraryStayedClosed = m_app->windows().window("library") == nullptr && output->isVisible();
        showOutput->trigger();  // "Show Output Window" off: the last menu bar goes
        once([&] { return m_app->windows().window("output") == nullptr && shownLibrary(); },
             [&] {
                 outputGone = true;
                 secondLibrary = shownLibrary();
                 secondShown = true;
                 secondLibrary->close();  // the only window left: it comes back again
                 once([&] { return !secondLibrary && shownLibrary(); },  // a new one
                      [&] {
                          thirdShown = true;
                          outputStaysOff =
                              !m_app->preferences().showOutputWindow.get() && !m_app->windows().window("output");
                          QCoreApplication::exit(7);
                      });
             });
    });
    EXPECT_EQ(exec(), 7);
    EXPECT_TRUE(libraryStayedClosed);
    EXPECT_TRUE(outputGone);
    EXPECT_TRUE(outputStaysOff);
    EXPECT_TRUE(secondShown) << "no Library after the Output window went";
    EXPECT_TRUE(thirdShown) << "no Library after the last one was closed";
}

// A window without a menu bar answers the application's shortcuts, also when
// no window with a menu bar is open.
TEST_F(KelvarinAppTest, SettingsAnswersTheApplicationsShortcuts)
{
    m_app->menus().settingsAction()->trigger();
    QWidget* settings = m_app->windows().window("settings");
    ASSERT_NE(settings, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowActive(settings));
    ASSERT_EQ(m_app->windows().window("library"), nullptr);

    QTest::keyClick(settings, Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_NE(m_app->windows().window("library"), nullptr);
    EXPECT_TRUE(m_app->windows().window("library")->isVisible());
    // Without the Output, its default size, as far as the screen (800 × 800
    // here) holds it, frame included.
    const QWidget* library = m_app->windows().window("library");
    const QSize frame = library->frameGeometry().size() - library->size();
    EXPECT_EQ(library->frameGeometry().size(),
              (QSize(1200, 820) + frame).boundedTo(library->screen()->availableGeometry().size()));

    m_app->windows().window("library")->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    settings->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(settings));
    QTest::keyClick(settings, Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_NE(m_app->windows().window("output"), nullptr);
    EXPECT_TRUE(m_app->windows().window("output")->isVisible());

    settings->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(settings));
    QTimer::singleShot(0, settings, [settings] { QTest::keyClick(settings, Qt::Key_Q, Qt::ControlModifier); });
    EXPECT_EQ(exec(), 0);  // Quit: the watchdog would give 99
    EXPECT_EQ(m_app->windows().window("settings"), nullptr);
}

// The About box is one window of its own that blocks no other: asked again
// it comes back from minimised, the shortcuts work from it, OK closes it.
TEST_F(KelvarinAppTest, AboutIsOneWindowOfItsOwnThatBlocksNoOther)
{
    m_app->windows().open("library");
    m_app->menus().aboutAction()->trigger();
    QPointer<QWidget> about = m_app->windows().window("about");
    ASSERT_NE(about, nullptr);
    EXPECT_TRUE(about->isVisible());
    EXPECT_EQ(about->windowTitle(), "About Kelvarin");
    EXPECT_EQ(about->windowModality(), Qt::NonModal);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // Neither a dialog nor transient for another window, which a window
    // manager would minimise along with it.
    EXPECT_EQ(about->windowType(), Qt::Window);
    EXPECT_EQ(about->windowHandle()->transientParent(), nullptr);

    about->showMinimized();
    ASSERT_TRUE(about->isMinimized());
    m_app->menus().aboutAction()->trigger();
    EXPECT_EQ(m_app->windows().window("about"), about.data());
    EXPECT_FALSE(about->isMinimized());
    EXPECT_TRUE(about->isVisible());

    auto* ok = about->findChild<QDialogButtonBox*>();
    ASSERT_NE(ok, nullptr);
    QTest::mouseClick(ok->button(QDialogButtonBox::Ok), Qt::LeftButton);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(about, nullptr);
    EXPECT_EQ(m_app->windows().window("about"), nullptr);

    m_app->menus().aboutAction()->trigger();
    QWidget* again = m_app->windows().window("about");
    ASSERT_NE(again, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowActive(again));
    QTimer::singleShot(0, again, [again] { QTest::keyClick(again, Qt::Key_Q, Qt::ControlModifier); });
    EXPECT_EQ(exec(), 0);  // Quit: the watchdog would give 99
}

// What the application makes beside the core is in place before the central
// state hands the engine its canvas and the engine starts: a canvas size set
// there is the engine's first.
TEST(ServerCoreCompositionTest, BeforeEngineStartsRunsBeforeTheEngineIsAttachedAndStarted)
{
    test::TempDir dir;
    const auto paths = AppPaths::fromVariables({{"HOME", (dir / "home").string()},
                                                {"XDG_CONFIG_HOME", (dir / "config").string()},
                                                {"XDG_DATA_HOME", (dir / "data").string()}});
    auto options = test::loopbackCoreOptions(paths, nullptr, std::make_shared<ManualExecutor>(),
                                             std::make_shared<ManualMainTimer>());
    options.startRenderTimer = true;
    int calls = 0;
    rendering::RenderEngine::Statistics atHook;
    bool streamsMade = false;
    bool engineAttached = true;
    options.beforeEngineStarts = [&](ServerCore& core) {
        ++calls;
        streamsMade = core.streamOutputController().ndiOutputStatusMessage().get() == std::nullopt;
        engineAttached = core.appState()->renderEngine() != nullptr;
        core.renderEngine()->queue().sync([&] { atHook = core.renderEngine()->statistics(); });
        core.preferences().canvasWidth.set(1280);  // as a display's native resolution does
        core.preferences().canvasHeight.set(720);
    };
    ServerCore core(std::move(options));
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(streamsMade);
    EXPECT_EQ(atHook.timersCreated, 0);
    EXPECT_FALSE(engineAttached);
    rendering::RenderEngine::Statistics started;
    core.renderEngine()->queue().sync([&] { started = core.renderEngine()->statistics(); });
    EXPECT_EQ(started.timersCreated, 1);
    EXPECT_EQ(started.logicalWidth, 1280);
    EXPECT_EQ(started.logicalHeight, 720);
    core.shutdown();
}

TEST_F(KelvarinAppTest, ShutdownNamesQueuesThatAreStillRunning)
{
    LogCapture log;
    {
        SerialQueue lingering("kel.test.lingering");
        m_app->shutdown();
        const auto errors = log.linesAtLeast(spdlog::level::err);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].text.find("kel.test.lingering"), std::string::npos) << errors[0].text;
    }
    log.clear();
    m_app->shutdown();  // idempotent: nothing more to say
    EXPECT_TRUE(log.linesAtLeast(spdlog::level::err).empty());
}

TEST_F(KelvarinAppTest, TheFirstSnapshotFollowsCompositionAndShutdownEndsEveryQueue)
{
    LogCapture log;
    auto& store = *m_app->core().renderEngine()->stateStore();
    for (int round = 0; round < 100000 && store.read().version == 0; ++round) {
        m_app->core().appState()->snapshotBuildQueue().sync([] {});
        m_executor->drain();
    }
    EXPECT_EQ(store.read().version, 1u);
    m_app->shutdown();
    EXPECT_EQ(SerialQueue::runningCount(), 0);
    EXPECT_TRUE(log.linesAtLeast(spdlog::level::err).empty());
}

TEST_F(KelvarinAppTest, CleanShutdownLogsNoError)
{
    LogCapture log;
    m_app->windows().open("output");
    QApplication::processEvents();
    m_app->shutdown();
    EXPECT_TRUE(log.linesAtLeast(spdlog::level::err).empty());
    EXPECT_EQ(SerialQueue::runningCount(), 0);
}

// The library is restored at start and written back at once: a record whose
// file is missing is kept as it was, and a damaged file is copied aside
// before it is replaced.
TEST(KelvarinAppLibraryFileTest, APlacedLibraryFileIsRestoredAndADamagedOneKeptAside)
{
    struct Case {
        std::string text;
        bool corrupt;
    };
    for (const auto& c : {Case{R"([{"index":1,"path":"/m/a.png","kind":"image"}])", false},
                          Case{R"([{"index":1)", true}}) {
        SCOPED_TRACE(c.text);
        test::TempDir dir;
        const auto paths = AppPaths::fromVariables({{"HOME", (dir / "home").string()},
                                                    {"XDG_CONFIG_HOME", (dir / "config").string()},
                                                    {"XDG_DATA_HOME", (dir / "data").string()}});
        const auto file = paths.dataFolder() / "library_slots.json";
        test::writeFileText(file, c.text);
        LogCapture log;
        {
            KelvarinApp app({.core = test::loopbackCoreOptions(paths, nullptr, std::make_shared<ManualExecutor>(),
                                                               std::make_shared<ManualMainTimer>()),
                             .onScreenContext = false,
                             .updateFeed = std::nullopt});
            app.shutdown();
        }
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const auto records = library::decodeLibraryFile(test::readFileText(file));
        ASSERT_TRUE(records);
        const auto kept = std::ranges::count_if(records.value(), [](const auto& record) {
            return record == library::PersistedSlotRecord{1, "/m/a.png", rendering::MediaKind::image, {}, {}, {}};
        });
        EXPECT_EQ(kept, c.corrupt ? 0 : 1);
        const auto names = test::fileNamesIn(paths.dataFolder());
        if (c.corrupt) {
            ASSERT_EQ(names.size(), 2u);
            EXPECT_TRUE(names[1].starts_with("library_slots.json.corrupt-")) << names[1];
            EXPECT_EQ(test::readFileText(paths.dataFolder() / names[1]), c.text);
        } else {
            EXPECT_EQ(names, std::vector<std::string>{"library_slots.json"});
            const auto warnings = log.linesAtLeast(spdlog::level::warn);
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_EQ(warnings[0].text,
                      "Library slot 1: the file is missing; the entry is kept for a later start: /m/a.png");
        }
    }
}

}  // namespace
}  // namespace kel::app
