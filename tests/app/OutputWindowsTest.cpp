/*
 * Tests the helpers that find top-level windows titled exactly "Output", either to close them or
 * to switch their stays-on-top flag, and the registry's single-instance handling of the output
 * window. The fixture makes plain main windows with chosen titles and deletes whatever remains
 * through QPointer, so windows destroyed during a test are skipped. The registry tests build real
 * output windows over a fake render engine. They check that each newly made output window opens
 * the library once after it appears on screen, while reopening an existing one does not.
 */
#include "app/OutputWindow.h"
#include "app/OutputWindowUtilities.h"
#include "app/WindowRegistry.h"
#include "preferences/AppPreferences.h"
#include "platform/MemoryUserDefaults.h"
#include "platform/QtMainExecutor.h"
#include "rendering/MetalOutputSurface.h"
#include "support/outputs/FakeOutputEngine.h"

#include <QApplication>
#include <QMainWindow>
#include <QPointer>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace kel::app {
namespace {

// Windows made directly (not through a registry) for the title-selection
// tables; the fixture deletes whatever is left.
class OutputWindowsTest : public ::testing::Test {
protected:
    // A QPointer becomes null when its window is destroyed elsewhere, and deleting null does
    // nothing. Processing events afterwards lets anything posted during the test run before the
    // next test starts.
    ~OutputWindowsTest() override
    {
        for (auto& window : m_windows)
            delete window.data();
        QApplication::processEvents();
    }

    // Each window gets a fixed size and is shown unless show is false, so its visibility after a
    // helper call tells whether the helper closed it.
    QWidget* makeWindow(const QString& title, bool show = true)
    {
        auto* window = new QMainWindow;
        window->setWindowTitle(title);
        window->resize(200, 100);
        if (show)
            window->show();
        m_windows.emplace_back(window);
        return window;
    }

private:
    std::vector<QPointer<QWidget>> m_windows;
};

TEST_F(OutputWindowsTest, CloseOutputWindowsClosesOnlyWindowsTitledOutput)
{
    // The near-miss titles show that matching is exact and case-sensitive, down to a trailing
    // space. The two "Output" rows show that every match closes, not just the first.
    const struct {
        QString title;
        bool closed;
    } cases[] = {
        {"Output", true},
        {"Library", false},
        {"Settings", false},
        {"External Output", false},
        {"GL Shader — Slot 3", false},
        {"output", false},
        {"Output ", false},
        {"Output", true},  // every window with that title, not just one
    };
    std::vector<QWidget*> windows;
    for (const auto& c : cases)
        windows.push_back(makeWindow(c.title));

    // windows and cases share an index, so each window's visibility is checked against its own
    // row.
    closeOutputWindows();
    for (std::size_t i = 0; i < windows.size(); ++i)
        EXPECT_EQ(windows[i]->isVisible(), !cases[i].closed) << cases[i].title.toStdString();
}

TEST_F(OutputWindowsTest, CloseOutputWindowsWithoutAnyDoesNothing)
{
    // With no output window present, the call must leave other windows open.
    QWidget* library = makeWindow("Library");
    closeOutputWindows();
    EXPECT_TRUE(library->isVisible());
}

TEST_F(OutputWindowsTest, SetOutputWindowLevelChangesOnlyWhatDiffers)
{
    QWidget* shown = makeWindow("Output");
    QWidget* hidden = makeWindow("Output", false);
    QWidget* library = makeWindow("Library");

    // Already normal: nothing changes and the hidden window is not shown.
    const auto flagsBefore = shown->windowFlags();
    // Nothing carries the flag yet, so asking for normal must leave the flags as they are. Because
    // QWidget::setWindowFlags hides a widget, skipping unchanged windows keeps the shown one
    // visible and leaves the hidden one hidden.
    setOutputWindowLevel(false);
    EXPECT_EQ(shown->windowFlags(), flagsBefore);
    EXPECT_FALSE(hidden->isVisible());

    // The native window stays (a re-created one loses the canvas's child
    // window) and gets the flag itself.
    const QPointer<QWindow> native = shown->windowHandle();
    ASSERT_NE(native, nullptr);
    setOutputWindowLevel(true);
    EXPECT_TRUE(shown->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(shown->windowHandle(), native.data());
    EXPECT_TRUE(native && native->flags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(shown->isVisible());
    // The hidden output window gets the flag too but stays hidden, and the Library window is never
    // touched.
    EXPECT_TRUE(hidden->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_FALSE(hidden->isVisible());
    EXPECT_FALSE(library->windowFlags().testFlag(Qt::WindowStaysOnTopHint));

    // Switching back clears the flag on both the widget and its native window, again keeping the
    // same handle and visibility.
    setOutputWindowLevel(false);
    EXPECT_FALSE(shown->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(shown->windowHandle(), native.data());
    EXPECT_TRUE(native && !native->flags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(shown->isVisible());
}

// What an output window's view needs, with an engine that draws nothing.
struct OutputViewParts {
    // Only openWindow varies between tests. The close and level callbacks stay empty, and the
    // engine, surface, preferences and executor come from this struct's members.
    rendering::OutputWindowView::Dependencies dependencies(std::function<void(const std::string&)> openWindow)
    {
        return {.renderEngine = engine,
                .outputSurface = surface,
                .preferences = preferences,
                .openWindow = std::move(openWindow),
                .closeOutputWindows = {},
                .setOutputWindowLevel = {},
                .mainExecutor = executor,
                .surfaceOptions = {}};
    }

    MemoryUserDefaults defaults;
    preferences::AppPreferences preferences{defaults};
    std::shared_ptr<test::FakeOutputEngine> engine = std::make_shared<test::FakeOutputEngine>();
    std::shared_ptr<rendering::MetalOutputSurface> surface = std::make_shared<rendering::MetalOutputSurface>();
    std::shared_ptr<QtMainExecutor> executor = std::make_shared<QtMainExecutor>();
};

TEST(WindowRegistryTest, OutputOpensLibraryOncePerOutputWindow)
{
    OutputViewParts parts;
    WindowRegistry registry;
    int libraryWindowsMade = 0;
    registry.declare("output", [&] {
        // The output window reaches other windows by id through the registry, which is how it
        // opens the library.
        return new OutputWindow(parts.dependencies([&](const std::string& id) { registry.open(id); }));
    });
    registry.declare("library", [&] {
        ++libraryWindowsMade;
        auto* window = new QMainWindow;
        window->setWindowTitle("Library");
        window->resize(1200, 820);
        return window;
    });

    QWidget* output = registry.open("output");
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(output->windowTitle(), "Output");
    EXPECT_EQ(output->size(), QSize(960, 540));
    // The library is opened only after the output window is on screen, so it does not exist until
    // events are processed.
    EXPECT_EQ(registry.window("library"), nullptr);  // opened once the output window is on screen
    QApplication::processEvents();
    ASSERT_NE(registry.window("library"), nullptr);
    EXPECT_TRUE(registry.window("library")->isVisible());
    EXPECT_EQ(libraryWindowsMade, 1);

    // Closing the library and showing the same output window again does not reopen it.
    registry.window("library")->close();
    // Closing posts a deferred deletion. Sending those events destroys the window now, after which
    // the registry no longer returns it.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(registry.window("library"), nullptr);
    output->hide();
    // The hidden output window still exists, so open returns that same instance. Because no new
    // window was made, the library is not opened again.
    EXPECT_EQ(registry.open("output"), output);
    QApplication::processEvents();
    EXPECT_EQ(registry.window("library"), nullptr);

    // A new output window opens it again.
    output->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(registry.window("output"), nullptr);
    // A freshly made output window counts as new, so the library factory runs a second time.
    QWidget* second = registry.open("output");
    EXPECT_NE(second, nullptr);
    QApplication::processEvents();
    EXPECT_NE(registry.window("library"), nullptr);
    EXPECT_EQ(libraryWindowsMade, 2);
}

TEST(WindowRegistryTest, ReopenedWindowsComeBackAtTheirDefaultSize)
{
    OutputViewParts parts;
    WindowRegistry registry;
    registry.declare("output", [&] { return new OutputWindow(parts.dependencies({})); });
    QWidget* first = registry.open("output");
    first->resize(300, 200);
    // While the window exists, open returns it unchanged and keeps its user-set size.
    EXPECT_EQ(registry.open("output"), first);  // single instance while open
    EXPECT_EQ(first->size(), QSize(300, 200));
    first->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QWidget* second = registry.open("output");
    // A newly made window starts at 960x540 again, and an id that was never declared yields
    // nullptr.
    EXPECT_EQ(second->size(), QSize(960, 540));
    EXPECT_EQ(registry.open("nothing"), nullptr);
}

}  // namespace
}  // namespace kel::app
