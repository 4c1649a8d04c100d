// The application on a 1280 × 800 screen under a window manager (openbox),
// on a display of its own: at launch the Library, at its narrowest beside
// the Output, shows five columns of slots; a Library that comes back when
// neither window is left fits the screen, frame and all.
#include "app/KelvarinApp.h"
#include "app/WindowRegistry.h"
#include "library/ui/LibraryGridView.h"
#include "library/ui/LibraryWindowView.h"
#include "platform/QtMainExecutor.h"
#include "platform/QtMainTimer.h"
#include "support/TempDir.h"
#include "support/core/LoopbackCore.h"
#include "support/display/ScreenPixels.h"
#include "support/display/WindowManager.h"

#include "display/ChildProcess.h"

#include <QApplication>
#include <QImage>
#include <QMainWindow>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kel::app {
namespace {

using test::meanDifference;
using test::screenPixels;
using test::WindowManager;

const QRect kScreen(0, 0, 1280, 800);

// Only catches a hang: the application and the window manager answer in
// milliseconds, but a sanitizer build on a loaded machine is far slower.
bool waitFor(const std::function<bool()>& condition)
{
    return QTest::qWaitFor(condition, 60'000);
}

std::string text(const QRect& r)
{
    return std::to_string(r.width()) + "x" + std::to_string(r.height()) + "+" + std::to_string(r.x()) + "+" +
           std::to_string(r.y());
}

// The runs of one row of `image`, from `left` to `right`, whose pixels
// differ from `background`: as [first, last] columns.
std::vector<std::pair<int, int>> runsBesides(const QImage& image, int y, int left, int right, QRgb background)
{
    std::vector<std::pair<int, int>> runs;
    for (int x = left; x <= right; ++x) {
        if (image.pixel(x, y) == background)
            continue;
        if (!runs.empty() && runs.back().second == x - 1)
            runs.back().second = x;
        else
            runs.emplace_back(x, x);
    }
    return runs;
}

class SmallScreenDisplayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(s_screenMade) << "the private display's monitor could not be made 1280x800: the primary "
                                  << "screen is " << QGuiApplication::primaryScreen()->name().toStdString() << " "
                                  << text(QGuiApplication::primaryScreen()->geometry()) << " of "
                                  << QGuiApplication::screens().size() << "; "
                                  << test::commandOutput("xrandr --listmonitors");
        ASSERT_TRUE(s_windowManager && s_windowManager->isRunning()) << "openbox did not start on the private display";
        KelvarinApp::Options options{.core = test::canvasCoreOptions(m_dir.path(), 320, 180,
                                                                     std::make_shared<QtMainExecutor>(),
                                                                     std::make_shared<QtMainTimer>()),
                                     .onScreenContext = false,
                                     .updateFeed = std::nullopt};
        m_app = std::make_unique<KelvarinApp>(std::move(options));
        // As at start: the Output window, which opens the Library.
        m_app->windows().open("output");
        ASSERT_TRUE(waitFor([&] { return shown("output") && shown("library"); }));
    }

    void TearDown() override
    {
        if (m_app)
            m_app->shutdown();
        m_app.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    QWidget* window(const char* id) const { return m_app->windows().window(id); }

    bool shown(const char* id) const
    {
        const QWidget* open = window(id);
        return open && open->isVisible() && open->windowHandle() && open->windowHandle()->isExposed() &&
               !WindowManager::frame(open->winId()).isEmpty();
    }

    library::LibraryGridView& grid() const
    {
        return dynamic_cast<library::LibraryWindowView*>(dynamic_cast<QMainWindow*>(window("library"))->centralWidget())
            ->grid();
    }

    // Puts a 1280 × 800 monitor in place of the private display's primary
    // one before the window manager starts, so that it places windows there.
    // (Qt follows a monitor added or removed, not one redefined.)
    static void SetUpTestSuite()
    {
        s_screenMade = std::system("xrandr --delmonitor eDP-1 >/dev/null 2>&1 && "
                                   "xrandr --setmonitor '*LVDS-1' 1280/339x800/212+0+0 screen >/dev/null 2>&1") == 0 &&
                       waitFor([] {
                           const QScreen* primary = QGuiApplication::primaryScreen();
                           return QGuiApplication::screens().size() == 1 && primary->name() == "LVDS-1" &&
                                  primary->geometry() == kScreen;
                       });
        s_windowManager = std::make_unique<WindowManager>();
    }
    static void TearDownTestSuite() { s_windowManager.reset(); }

    static inline bool s_screenMade = false;
    static inline std::unique_ptr<WindowManager> s_windowManager;
    test::TempDir m_dir;
    std::unique_ptr<KelvarinApp> m_app;
};

// No room beside the Output for five columns: the Library keeps to its
// narrowest at the screen's right edge, and five columns of tiles show on
// screen there, the fifth clear of the scroll bar.
TEST_F(SmallScreenDisplayTest, AtLaunchTheLibraryShowsFiveColumns)
{
    QRect frame;
    ASSERT_TRUE(waitFor([&] {
        frame = WindowManager::frame(window("library")->winId());
        return frame.right() == kScreen.right();
    })) << text(frame);
    EXPECT_TRUE(kScreen.contains(frame)) << text(frame);

    library::LibraryGridView& slots = grid();
    const QRect first = slots.tileRect(1);
    ASSERT_TRUE(slots.viewport()->rect().contains(slots.tileRect(5))) << text(slots.tileRect(5));
    EXPECT_EQ(slots.tileRect(5).top(), first.top());
    EXPECT_GT(slots.tileRect(6).top(), first.top());

    // On screen, along a line through the first row of tiles below their
    // thumbnails' tops: the tiles against the window's own background.
    const QRect onScreen(slots.viewport()->mapToGlobal(QPoint(0, 0)), slots.viewport()->size());
    const int y = first.top() + 8;
    std::vector<std::pair<int, int>> runs;
    EXPECT_TRUE(waitFor([&] {
        const QImage shown = screenPixels(onScreen);
        if (shown.isNull())
            return false;
        runs = runsBesides(shown, y, 0, shown.width() - 1, shown.pixel(1, y));
        return runs.size() == 5;
    })) << runs.size() << " tiles in the first row";
    for (int column = 0; column < static_cast<int>(runs.size()); ++column) {
        const QRect tile = slots.tileRect(column + 1);
        EXPECT_EQ(runs[column].first, tile.left()) << "column " << column + 1;
        EXPECT_EQ(runs[column].second, tile.right()) << "column " << column + 1;
    }
}

// With neither the Output nor the Library left, the Library comes back at
// its default size, too tall for this screen: its frame keeps within the
// screen, and its bottom rows show there as the Library draws them.
TEST_F(SmallScreenDisplayTest, TheLibraryThatComesBackFitsTheScreen)
{
    m_app->windows().open("settings");
    ASSERT_TRUE(waitFor([&] { return shown("settings"); }));
    const QPointer<QWidget> first = window("library");
    first->close();
    window("output")->close();
    QRect frame;
    EXPECT_TRUE(waitFor([&] {
        if (first || window("output") || !shown("library"))
            return false;
        frame = WindowManager::frame(window("library")->winId());
        return kScreen.contains(frame);
    })) << text(frame);
    QWidget* library = window("library");
    ASSERT_NE(library, nullptr);
    // The default width still fits; only the height gave way.
    EXPECT_EQ(library->width(), 1200);
    EXPECT_LT(library->height(), 820);

    const QRect bottom(0, library->height() - 60, library->width(), 60);
    double difference = 1e9;
    EXPECT_TRUE(waitFor([&] {
        const QImage onScreen = screenPixels(QRect(library->mapToGlobal(bottom.topLeft()), bottom.size()));
        const QImage drawn = library->grab(bottom).toImage().convertToFormat(QImage::Format_RGB32);
        difference = meanDifference(onScreen, drawn);
        return difference < 2;
    })) << "mean difference " << difference;
}

}  // namespace
}  // namespace kel::app
