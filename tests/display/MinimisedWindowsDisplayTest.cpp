// The application's windows under a window manager (openbox) on a display of
// their own: at launch the Library opens beside the Output; a minimised
// Library or Output comes back, un-minimised and active, by its shortcut;
// when the Output goes while the Library is minimised, the Library comes
// back as the home window; a minimised About box blocks no window; and a
// minimised full-screen output comes back when its display is chosen again.
#include "app/AppMenus.h"
#include "app/KelvarinApp.h"
#include "app/OutputCommands.h"
#include "app/OutputWindow.h"
#include "app/WindowRegistry.h"
#include "control/AppState.h"
#include "platform/QtMainExecutor.h"
#include "platform/QtMainTimer.h"
#include "rendering/external/ExternalOutputController.h"
#include "rendering/model/MediaAsset.h"
#include "rendering/ui/MetalOutputSurfaceWindow.h"
#include "rendering/ui/OutputWindowView.h"
#include "rendering/ui/WindowExternalOutputSession.h"
#include "support/TempDir.h"
#include "support/core/LoopbackCore.h"
#include "support/display/ProcessEventsUntil.h"
#include "support/display/VirtualMonitors.h"
#include "support/display/ScreenPixels.h"
#include "support/display/WindowManager.h"

#include "display/ChildProcess.h"

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <regex>
#include <string>

namespace kel::app {
namespace {

using test::commandOutput;
using test::meanDifference;
using test::screenPixels;
using test::WindowManager;

// The primary monitor of the private display.
const QRect kPrimaryMonitor(0, 0, 1920, 1080);
// A second monitor beside it, and the colour of the slide shown full screen
// there.
const QRect kHdmiMonitor(1920, 0, 1280, 720);
const QColor kSlideColour(220, 40, 40);

int firstNumber(const std::string& text, const std::string& pattern)
{
    std::smatch match;
    return std::regex_search(text, match, std::regex(pattern)) ? std::stoi(match[1].str()) : -1;
}

// What the X server says of a top-level window: whether it is mapped, and
// its frame (the window manager's decorations included), in root
// coordinates.
struct ServerWindow {
    bool viewable = false;
    QRect frame;
};

ServerWindow serverWindow(WId id)
{
    const std::string window = std::to_string(id);
    const std::string info = commandOutput("xwininfo -id " + window + " 2>/dev/null");
    std::smatch extents;
    const std::string frame = commandOutput("xprop -id " + window + " _NET_FRAME_EXTENTS 2>/dev/null");
    const bool framed = std::regex_search(frame, extents, std::regex("= (\\d+), (\\d+), (\\d+), (\\d+)"));
    const int left = framed ? std::stoi(extents[1].str()) : 0, right = framed ? std::stoi(extents[2].str()) : 0;
    const int top = framed ? std::stoi(extents[3].str()) : 0, bottom = framed ? std::stoi(extents[4].str()) : 0;
    const QRect inside(firstNumber(info, "Absolute upper-left X: +(-?\\d+)"),
                       firstNumber(info, "Absolute upper-left Y: +(-?\\d+)"), firstNumber(info, "Width: (\\d+)"),
                       firstNumber(info, "Height: (\\d+)"));
    return {info.find("Map State: IsViewable") != std::string::npos,
            inside.adjusted(-left, -top, right, bottom)};
}

// The window manager's extended state of a window ("_NET_WM_STATE_FULLSCREEN"
// and the like), as one line.
std::string netWmState(WId id)
{
    return commandOutput("xprop -id " + std::to_string(id) + " _NET_WM_STATE 2>/dev/null");
}

bool shows(const QImage& image, QColor colour)
{
    if (image.isNull())
        return false;
    const QColor centre = image.pixelColor(image.width() / 2, image.height() / 2);
    return std::abs(centre.red() - colour.red()) <= 3 && std::abs(centre.green() - colour.green()) <= 3 &&
           std::abs(centre.blue() - colour.blue()) <= 3;
}

// Only catches a hang: the application and the window manager answer in
// milliseconds, but a sanitizer build on a loaded machine is far slower.
bool waitFor(const std::function<bool()>& condition)
{
    return QTest::qWaitFor(condition, 60'000);
}

class MinimisedWindowsDisplayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(s_windowManager && s_windowManager->isRunning()) << "openbox did not start on the private display";
        ASSERT_EQ(std::system("command -v xdotool >/dev/null"), 0) << "xdotool is needed to press keys";
        // A small canvas, drawn as in the show: the full-screen output's
        // pixels are checked.
        KelvarinApp::Options options{.core = test::canvasCoreOptions(m_dir.path(), 320, 180,
                                                                     std::make_shared<QtMainExecutor>(),
                                                                     std::make_shared<QtMainTimer>()),
                                     .onScreenContext = false,
                                     .updateFeed = std::nullopt};
        options.core.startRenderTimer = true;
        m_app = std::make_unique<KelvarinApp>(std::move(options));
        // As at start: the Output window, which opens the Library.
        m_app->windows().open("output");
        ASSERT_TRUE(waitFor([&] { return shownNormal("output") && shownNormal("library"); }))
            << "output " << describe("output") << ", library " << describe("library");
        ASSERT_TRUE(settle("output"));
    }

    void TearDown() override
    {
        if (m_app)
            m_app->shutdown();
        m_app.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (m_hdmiAdded)
            test::VirtualMonitors::remove("HDMI-1");
    }

    QWidget* window(const char* id) const { return m_app->windows().window(id); }

    // Shown, neither minimised nor iconified by the window manager.
    bool shownNormal(const char* id) const
    {
        const QWidget* shown = window(id);
        return shown && shown->isVisible() && !shown->isMinimized() && WindowManager::state(*shown) == "Normal";
    }

    std::string describe(const char* id) const
    {
        const QWidget* shown = window(id);
        if (!shown)
            return "not open";
        return std::string(shown->isMinimized() ? "minimised" : "not minimised") + " in Qt, \"" +
               WindowManager::state(*shown) + "\" for the window manager";
    }

    // Minimised as through its title bar: the window manager iconifies it.
    bool minimise(const char* id)
    {
        window(id)->showMinimized();
        return waitFor([&] { return window(id)->isMinimized() && WindowManager::state(*window(id)) == "Iconic"; });
    }

    // Once a window is on screen in Qt, Qt has sent the activation it defers
    // until then; giving `id` the keyboard after every open window is on
    // screen is the last word. (A late request could otherwise un-minimise a
    // window the test has just minimised.)
    bool settle(const char* id)
    {
        const auto exposed = [this](const char* other) {
            const QWidget* open = window(other);
            return !open || (open->windowHandle() && open->windowHandle()->isExposed());
        };
        return waitFor([&] { return exposed("output") && exposed("library") && exposed("settings"); }) &&
               activate(id);
    }

    // Gives `id` the keyboard as a click on it would: asked as a pager does,
    // which the window manager always grants (an application's own request
    // may be refused as focus stealing).
    bool activate(const char* id)
    {
        const std::string command = "xdotool windowactivate " + std::to_string(window(id)->winId());
        return std::system(command.c_str()) == 0 && QTest::qWaitForWindowActive(window(id), 60'000);
    }

    // Keys pressed on the X server while `id` has the keyboard.
    void press(const char* id, const std::string& keys)
    {
        ASSERT_TRUE(activate(id)) << id << " never got the keyboard";
        ASSERT_EQ(std::system(("xdotool key " + keys).c_str()), 0);
    }

    // Runs the application's event loop until it quits, as main() does; a
    // watchdog ends a hang with code 99.
    int exec()
    {
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        watchdog.start(60'000);
        return QApplication::exec();
    }

    rendering::WindowExternalOutputSession* session() const
    {
        return dynamic_cast<rendering::WindowExternalOutputSession*>(m_app->externalOutputController().session());
    }

    // The display's item in the Output menu's "External Display" submenu,
    // as the operator picks it.
    bool chooseDisplay(const QString& label)
    {
        for (QAction* item : m_app->outputCommands().externalDisplayMenu()->actions())
            if (item->text() == label) {
                item->trigger();
                return true;
            }
        return false;
    }

    // One for the process: a window manager started after another has ended
    // on the same display was seen to leave new windows unmanaged.
    static void SetUpTestSuite() { s_windowManager = std::make_unique<WindowManager>(); }
    static void TearDownTestSuite() { s_windowManager.reset(); }

    static inline std::unique_ptr<WindowManager> s_windowManager;
    test::TempDir m_dir;
    std::unique_ptr<KelvarinApp> m_app;
    bool m_hdmiAdded = false;
};

// Launched on a 1920 × 1080 monitor, too narrow for both windows at their
// default widths: the Library takes the room right of the Output, and
// neither frame covers the other.
TEST_F(MinimisedWindowsDisplayTest, AtLaunchTheLibraryOpensBesideTheOutput)
{
    ServerWindow output, library;
    const bool placed = waitFor([&] {
        output = serverWindow(window("output")->winId());
        library = serverWindow(window("library")->winId());
        return output.viewable && library.viewable && !output.frame.intersects(library.frame) &&
               library.frame.right() == kPrimaryMonitor.right();
    });
    const auto describeFrames = [&] {
        const auto text = [](const QRect& r) {
            return std::to_string(r.width()) + "x" + std::to_string(r.height()) + "+" + std::to_string(r.x()) + "+" +
                   std::to_string(r.y());
        };
        return "output " + text(output.frame) + ", library " + text(library.frame);
    };
    EXPECT_TRUE(placed) << describeFrames();
    EXPECT_EQ(output.frame.topLeft(), kPrimaryMonitor.topLeft()) << describeFrames();
    EXPECT_EQ(library.frame.left(), output.frame.right() + 1) << describeFrames();
    EXPECT_TRUE(kPrimaryMonitor.contains(output.frame)) << describeFrames();
    EXPECT_TRUE(kPrimaryMonitor.contains(library.frame)) << describeFrames();
    // The Output keeps its canvas size; the Library its height.
    EXPECT_EQ(dynamic_cast<OutputWindow*>(window("output"))->view()->size(), QSize(960, 540));
    EXPECT_EQ(window("library")->height(), 820);
}

TEST_F(MinimisedWindowsDisplayTest, TheWindowShortcutsBringAMinimisedWindowBack)
{
    struct Case {
        const char* minimised;
        const char* pressedIn;
        const char* keys;
    };
    for (const Case& c : {Case{"library", "output", "ctrl+shift+l"}, Case{"output", "library", "ctrl+shift+o"}}) {
        SCOPED_TRACE(c.minimised);
        const QPointer<QWidget> before = window(c.minimised);
        ASSERT_TRUE(minimise(c.minimised)) << describe(c.minimised);
        press(c.pressedIn, c.keys);
        EXPECT_TRUE(waitFor([&] { return shownNormal(c.minimised) && window(c.minimised)->isActiveWindow(); }))
            << describe(c.minimised);
        EXPECT_EQ(window(c.minimised), before.data()) << "the same window, not a new one";
    }
}

// Settings has the keyboard whenever a window is closed, as when the operator
// closes windows from there: closing the active window could let the window
// manager hand the focus to a minimised one, and un-minimise it on the way.
TEST_F(MinimisedWindowsDisplayTest, TheLibraryComesBackWhenTheOutputGoesWhileItIsMinimised)
{
    m_app->windows().open("settings");
    ASSERT_TRUE(settle("settings"));
    const QPointer<QWidget> library = window("library");
    ASSERT_TRUE(minimise("library")) << describe("library");
    ASSERT_TRUE(activate("settings"));
    window("output")->close();
    EXPECT_TRUE(waitFor([&] { return !window("output") && shownNormal("library"); })) << describe("library");
    EXPECT_EQ(window("library"), library.data());
}

TEST_F(MinimisedWindowsDisplayTest, ALibraryOpensWhenItGoesWhileTheOutputIsMinimised)
{
    m_app->windows().open("settings");
    ASSERT_TRUE(settle("settings"));
    const QPointer<QWidget> library = window("library");
    ASSERT_TRUE(minimise("output")) << describe("output");
    ASSERT_TRUE(activate("settings"));
    library->close();
    EXPECT_TRUE(waitFor([&] { return !library && shownNormal("library"); })) << describe("library");
    EXPECT_TRUE(window("output")->isMinimized());
}

// Minimising the About box leaves every other window as it was, and the
// shortcuts answer in them: the Library, minimised too, comes back with
// Ctrl+Shift+L, and Ctrl+Q quits.
TEST_F(MinimisedWindowsDisplayTest, AMinimisedAboutBoxBlocksNoWindow)
{
    ASSERT_TRUE(activate("library"));
    m_app->menus().aboutAction()->trigger();  // as from the Library's menu
    ASSERT_TRUE(waitFor([&] { return shownNormal("about"); })) << describe("about");
    ASSERT_TRUE(settle("about"));
    const QPointer<QWidget> about = window("about");
    ASSERT_TRUE(minimise("about")) << describe("about");
    EXPECT_TRUE(shownNormal("library")) << "minimised along with the About box: " << describe("library");
    EXPECT_TRUE(shownNormal("output")) << describe("output");

    ASSERT_TRUE(minimise("library")) << describe("library");
    press("output", "ctrl+shift+l");
    EXPECT_TRUE(waitFor([&] { return shownNormal("library") && window("library")->isActiveWindow(); }))
        << describe("library");
    // On screen: the X server shows what the Library draws.
    QWidget* library = window("library");
    double difference = 1e9;
    EXPECT_TRUE(waitFor([&] {
        difference = meanDifference(screenPixels(library->geometry()),
                                    library->grab().toImage().convertToFormat(QImage::Format_RGB32));
        return difference < 2;
    })) << "mean difference " << difference;
    EXPECT_EQ(window("about"), about.data());
    EXPECT_EQ(WindowManager::state(*about), "Iconic");

    press("library", "ctrl+q");
    EXPECT_EQ(exec(), 0) << "Ctrl+Q did not quit";
}

// A full-screen output minimised (it has no taskbar entry to come back by)
// returns when its display is chosen again in the Output menu: mapped,
// normal, full screen on its monitor, showing the canvas.
TEST_F(MinimisedWindowsDisplayTest, AMinimisedExternalOutputComesBackWhenItsDisplayIsChosen)
{
    ASSERT_TRUE(test::VirtualMonitors::add("HDMI-1", kHdmiMonitor.width(), kHdmiMonitor.height(), kHdmiMonitor.x(),
                                           kHdmiMonitor.y()));
    m_hdmiAdded = true;
    QImage slide(320, 180, QImage::Format_RGB32);
    slide.fill(kSlideColour);
    const auto slideFile = m_dir / "slide.png";
    ASSERT_TRUE(slide.save(QString::fromStdString(slideFile.string())));
    control::AppState& state = *m_app->core().appState();
    state.libraryStore().setAsset(rendering::MediaAsset::fromFile(slideFile), std::nullopt, 1);
    // Slot 1 in layer 1 at full level, as a console would set it.
    state.applyRemoteUpdates({{{0, 1}, 255}, {{1, 1}, 255}, {{1, 5}, 1}});

    const QString label = QStringLiteral("HDMI-1 (1280x720)");
    ASSERT_TRUE(waitFor([&] { return chooseDisplay(label); })) << "the display is not in the menu";
    ASSERT_NE(session(), nullptr);
    const QPointer<QWindow> external = session()->window();
    const WId id = external->winId();
    const auto onScreenFullScreen = [&] {
        const ServerWindow shown = serverWindow(id);
        return shown.viewable && WindowManager::state(id) == "Normal" &&
               netWmState(id).find("_NET_WM_STATE_FULLSCREEN") != std::string::npos &&
               shown.frame == kHdmiMonitor && shows(screenPixels(kHdmiMonitor), kSlideColour);
    };
    ASSERT_TRUE(waitFor(onScreenFullScreen)) << netWmState(id);

    // As the window manager minimises it: still full screen while iconic.
    ASSERT_EQ(std::system(("xdotool windowminimize " + std::to_string(id)).c_str()), 0);
    ASSERT_TRUE(waitFor([&] { return WindowManager::state(id) == "Iconic" && !serverWindow(id).viewable; }));
    EXPECT_FALSE(shows(screenPixels(kHdmiMonitor), kSlideColour));

    ASSERT_TRUE(activate("library"));  // the operator picks it in the Library's menu
    ASSERT_TRUE(chooseDisplay(label));
    EXPECT_TRUE(waitFor(onScreenFullScreen)) << WindowManager::state(id) << "; " << netWmState(id);
    EXPECT_EQ(session()->window(), external.data()) << "the same window, not a new one";
    EXPECT_FALSE(external->windowStates() & Qt::WindowMinimized);
    EXPECT_EQ(test::externalOutputWindowCount(), 1);
}

}  // namespace
}  // namespace kel::app
