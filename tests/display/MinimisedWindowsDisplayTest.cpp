// The application's windows under a window manager (openbox) on a display of
// their own: a minimised Library or Output comes back, un-minimised and
// active, by its shortcut; and when the Output goes while the Library is
// minimised, the Library comes back as the home window.
#include "app/KelvarinApp.h"
#include "app/WindowRegistry.h"
#include "platform/AppPaths.h"
#include "platform/MemoryUserDefaults.h"
#include "platform/QtMainExecutor.h"
#include "platform/QtMainTimer.h"
#include "support/TempDir.h"
#include "support/core/LoopbackCore.h"
#include "support/display/WindowManager.h"

#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

namespace kel::app {
namespace {

using test::WindowManager;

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
        const auto paths = AppPaths::fromVariables({{"HOME", (m_dir / "home").string()},
                                                    {"XDG_CONFIG_HOME", (m_dir / "config").string()},
                                                    {"XDG_DATA_HOME", (m_dir / "data").string()}});
        KelvarinApp::Options options{.core = test::loopbackCoreOptions(paths, std::make_unique<MemoryUserDefaults>(),
                                                                       std::make_shared<QtMainExecutor>(),
                                                                       std::make_shared<QtMainTimer>()),
                                     .onScreenContext = false,
                                     .updateFeed = std::nullopt};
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

    // One for the process: a window manager started after another has ended
    // on the same display was seen to leave new windows unmanaged.
    static void SetUpTestSuite() { s_windowManager = std::make_unique<WindowManager>(); }
    static void TearDownTestSuite() { s_windowManager.reset(); }

    static inline std::unique_ptr<WindowManager> s_windowManager;
    test::TempDir m_dir;
    std::unique_ptr<KelvarinApp> m_app;
};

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

}  // namespace
}  // namespace kel::app
