// The application as main() composes it, on the test's private display with
// a second monitor: what the Output window and the full-screen external
// output show is the canvas the frame tap receives, scaled to each window;
// only the Output window carries the statistics box. Unplugging the monitor
// ends the full-screen output, plugging it in brings it back.
#include "app/AppMenus.h"
#include "app/KelvarinApp.h"
#include "app/OutputWindow.h"
#include "preferences/AppPreferences.h"
#include "control/AppState.h"
#include "platform/AppPaths.h"
#include "platform/LogCapture.h"
#include "platform/MemoryUserDefaults.h"
#include "platform/QtMainExecutor.h"
#include "platform/QtMainTimer.h"
#include "platform/SerialQueue.h"
#include "rendering/RenderEngine.h"
#include "rendering/external/ExternalOutputController.h"
#include "rendering/model/MediaAsset.h"
#include "rendering/ui/MetalOutputSurfaceView.h"
#include "rendering/ui/MetalOutputSurfaceWindow.h"
#include "rendering/ui/OutputWindowView.h"
#include "rendering/ui/WindowExternalOutputSession.h"
#include "support/RecordingFrameTap.h"
#include "support/TempDir.h"
#include "support/core/LoopbackCore.h"
#include "support/display/ProcessEventsUntil.h"
#include "support/display/VirtualMonitors.h"

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>

namespace kel::app {
namespace {

using namespace std::chrono_literals;
constexpr std::uint32_t kHdmiID = 3598925172u;
constexpr int kCanvasWidth = 640;
constexpr int kCanvasHeight = 360;

// The slide in slot 1: four quadrants, top-left, top-right, bottom-left,
// bottom-right.
const QColor kQuadrants[4] = {QColor(220, 40, 40), QColor(40, 200, 60), QColor(40, 60, 220), QColor(230, 210, 40)};

bool waitFor(const std::function<bool()>& done)
{
    return test::processEventsUntil(done, std::chrono::seconds(90));
}

bool near(QColor a, QColor b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

QImage grab(QWindow& window)
{
    return window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

QImage tapImage(const test::RecordingFrameTap& tap)
{
    const auto frame = tap.latestFrame();
    if (!frame)
        return {};
    // BGRA in memory is ARGB32 on this little-endian machine.
    return QImage(frame->data(), frame->width(), frame->height(), static_cast<qsizetype>(frame->bytesPerRow()),
                  QImage::Format_ARGB32)
        .convertToFormat(QImage::Format_RGB32);
}

QPoint quadrantCentre(QSize size, int quadrant)
{
    return {size.width() * (quadrant % 2 == 0 ? 1 : 3) / 4, size.height() * (quadrant < 2 ? 1 : 3) / 4};
}

bool showsQuadrants(const QImage& image, int tolerance = 3)
{
    if (image.isNull())
        return false;
    for (int q = 0; q < 4; ++q)
        if (!near(image.pixelColor(quadrantCentre(image.size(), q)), kQuadrants[q], tolerance))
            return false;
    return true;
}

// How `shown` differs from the tap frame scaled to its size: the quadrant
// centres, and the mean difference per channel (0–255) away from the
// quadrant borders and outside `excluded`.
struct Difference {
    bool centresMatch = false;
    double mean = 1e9;
};

Difference compareWithTap(const QImage& shown, const QImage& tapFrame, QRect excluded = {})
{
    Difference result;
    if (shown.isNull() || tapFrame.isNull())
        return result;
    const QImage expected =
        tapFrame.scaled(shown.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_RGB32);
    result.centresMatch = true;
    for (int q = 0; q < 4; ++q) {
        const QPoint centre = quadrantCentre(shown.size(), q);
        result.centresMatch = result.centresMatch && near(shown.pixelColor(centre), expected.pixelColor(centre), 3);
    }
    const int borderX = shown.width() / 2, borderY = shown.height() / 2, margin = 6;
    double sum = 0;
    long count = 0;
    for (int y = 0; y < shown.height(); ++y) {
        if (std::abs(y - borderY) < margin)
            continue;
        for (int x = 0; x < shown.width(); ++x) {
            if (std::abs(x - borderX) < margin || excluded.contains(x, y))
                continue;
            const QRgb a = shown.pixel(x, y), b = expected.pixel(x, y);
            sum += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
            count += 3;
        }
    }
    result.mean = count ? sum / static_cast<double>(count) : 1e9;
    return result;
}

class OperatorViewDisplayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(test::VirtualMonitors::add("HDMI-1", 1280, 720, 1920, 0));

        QImage slide(kCanvasWidth, kCanvasHeight, QImage::Format_RGB32);
        QPainter painter(&slide);
        for (int q = 0; q < 4; ++q)
            painter.fillRect(QRect((q % 2) * kCanvasWidth / 2, (q / 2) * kCanvasHeight / 2, kCanvasWidth / 2,
                                   kCanvasHeight / 2),
                             kQuadrants[q]);
        painter.end();
        m_slide = m_dir / "quadrants.png";
        ASSERT_TRUE(slide.save(QString::fromStdString(m_slide.string())));
    }

    // The application as main() makes it, with `adjust` applied to its
    // stored preferences.
    void launch(const std::function<void(MemoryUserDefaults&)>& adjust = {})
    {
        auto defaults = std::make_unique<MemoryUserDefaults>();
        defaults->set("canvasWidth", kCanvasWidth);
        defaults->set("canvasHeight", kCanvasHeight);
        defaults->set("showStatistics", true);
        defaults->set("preferredExternalDisplayID", static_cast<std::int64_t>(kHdmiID));
        if (adjust)
            adjust(*defaults);
        const auto paths = AppPaths::fromVariables({{"HOME", (m_dir / "home").string()},
                                                    {"XDG_CONFIG_HOME", (m_dir / "config").string()},
                                                    {"XDG_DATA_HOME", (m_dir / "data").string()}});
        KelvarinApp::Options options{.core = test::loopbackCoreOptions(paths, std::move(defaults),
                                                                       std::make_shared<QtMainExecutor>(),
                                                                       std::make_shared<QtMainTimer>()),
                                     .onScreenContext = true,
                                     .updateFeed = std::nullopt};
        options.core.startRenderTimer = true;
        m_app = std::make_unique<KelvarinApp>(std::move(options));
    }

    void TearDown() override
    {
        if (m_app)
            m_app->shutdown();
        m_app.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        test::VirtualMonitors::remove("HDMI-1");
    }

    // Slot 1 in layer 1 at full level, as a console would set it.
    void showSlide()
    {
        control::AppState& state = *m_app->core().appState();
        state.libraryStore().setAsset(rendering::MediaAsset::fromFile(m_slide), std::nullopt, 1);
        state.applyRemoteUpdates({{{0, 1}, 255}, {{1, 1}, 255}, {{1, 5}, 1}});
    }

    rendering::WindowExternalOutputSession* session() const
    {
        return dynamic_cast<rendering::WindowExternalOutputSession*>(
            m_app->externalOutputController().session());
    }

    test::TempDir m_dir;
    std::filesystem::path m_slide;
    std::unique_ptr<KelvarinApp> m_app;
};

TEST_F(OperatorViewDisplayTest, WindowsShowTheTappedCanvasAndFollowTheMonitor)
{
    LogCapture log;
    launch();
    auto tap = std::make_shared<test::RecordingFrameTap>();
    m_app->core().renderEngine()->setFrameTap(tap);
    showSlide();
    auto* output = dynamic_cast<OutputWindow*>(m_app->windows().open("output"));
    ASSERT_NE(output, nullptr);
    ASSERT_TRUE(waitFor([&] { return showsQuadrants(tapImage(*tap)); })) << "the canvas never showed the slide";
    // The tap carries the bare canvas: no statistics box at its top-left.
    EXPECT_TRUE(near(tapImage(*tap).pixelColor(10, 10), kQuadrants[0], 3));

    // The library window opens beside it; raised all the same, as nothing may
    // cover the canvas that is grabbed.
    ASSERT_TRUE(waitFor([&] { return m_app->windows().window("library") != nullptr; }));
    output->raise();
    rendering::OutputWindowView* view = output->view();
    QWindow* canvas = view->surfaceView()->surfaceWindow();
    QImage shown;
    Difference difference;
    QRect box;
    QColor inBox;
    // The box is there, and darker than the quadrant under it. It is drawn
    // with the first statistics, which can come a few frames after the canvas.
    const auto boxIsDark = [&] {
        return inBox.red() < kQuadrants[0].red() / 2 + 10 && inBox.green() < kQuadrants[0].green() / 2 + 10 &&
               inBox.blue() < kQuadrants[0].blue() / 2 + 10;
    };
    ASSERT_TRUE(waitFor([&] {
        if (!view->statisticsOverlay())
            return false;
        box = QRect(8, 8, view->statisticsOverlay()->width(), view->statisticsOverlay()->height());
        shown = grab(*canvas);
        difference = compareWithTap(shown, tapImage(*tap), box);
        inBox = shown.pixelColor(box.left() + 3, box.top() + 3);
        return shown.size() == canvas->size() && difference.centresMatch && difference.mean <= 4 && boxIsDark();
    })) << "Output window: centres " << difference.centresMatch << ", mean difference " << difference.mean
        << ", statistics box at (" << box.left() + 3 << ", " << box.top() + 3 << ") reads " << inBox.red() << ", "
        << inBox.green() << ", " << inBox.blue();

    // The full-screen output on HDMI-1: same canvas, no box, not kept on top.
    ASSERT_NE(session(), nullptr);
    QPointer<QWindow> external = session()->window();
    ASSERT_TRUE(waitFor([&] { return external->isExposed(); }));
    EXPECT_EQ(external->title(), QStringLiteral("External Output"));
    EXPECT_TRUE(external->windowState() & Qt::WindowFullScreen);
    EXPECT_EQ(external->geometry(), QRect(1920, 0, 1280, 720));
    EXPECT_FALSE(external->flags() & Qt::WindowStaysOnTopHint);
    ASSERT_TRUE(waitFor([&] {
        shown = grab(*external);
        difference = compareWithTap(shown, tapImage(*tap));
        return shown.size() == QSize(1280, 720) && difference.centresMatch && difference.mean <= 4;
    })) << "external window: centres " << difference.centresMatch << ", mean difference " << difference.mean;
    EXPECT_TRUE(near(shown.pixelColor(box.left() + 3, box.top() + 3), kQuadrants[0], 3));

    // Unplugged: the window hides at once, the refresh ends the session; the
    // preference stays.
    ASSERT_TRUE(test::VirtualMonitors::remove("HDMI-1"));
    EXPECT_TRUE(!external || !external->isVisible());
    ASSERT_TRUE(waitFor([&] { return !session() && test::externalOutputWindowCount() == 0; }));
    EXPECT_EQ(m_app->externalOutputController().selectedDisplayID().get(), std::nullopt);
    EXPECT_EQ(m_app->preferences().preferredExternalDisplayID.get(), kHdmiID);

    // Plugged in again: a new full-screen window showing the canvas.
    ASSERT_TRUE(test::VirtualMonitors::add("HDMI-1", 1280, 720, 1920, 0));
    ASSERT_TRUE(waitFor([&] { return session() && session()->window()->isExposed(); }));
    QWindow* again = session()->window();
    EXPECT_TRUE(again->windowState() & Qt::WindowFullScreen);
    EXPECT_EQ(again->geometry(), QRect(1920, 0, 1280, 720));
    ASSERT_TRUE(waitFor([&] { return showsQuadrants(grab(*again)); }));

    m_app->shutdown();
    EXPECT_EQ(SerialQueue::runningCount(), 0);
    for (const auto& line : log.linesAtLeast(spdlog::level::err))
        ADD_FAILURE() << line.text;
}

// "Always On Top", on at launch and switched in Settings: the Output window
// keeps showing the canvas, read from the window's own pixels.
TEST_F(OperatorViewDisplayTest, AlwaysOnTopKeepsTheCanvasOnScreen)
{
    launch([](MemoryUserDefaults& defaults) {
        defaults.set("outputWindowAlwaysOnTop", true);
        defaults.set("showStatistics", false);
        defaults.set("preferredExternalDisplayID", static_cast<std::int64_t>(-1));
    });
    showSlide();
    auto* output = dynamic_cast<OutputWindow*>(m_app->windows().open("output"));
    ASSERT_NE(output, nullptr);
    ASSERT_TRUE(waitFor([&] { return m_app->windows().window("library") != nullptr; }));
    const QPointer<QWindow> native = output->windowHandle();
    QWidget* canvas = output->view()->surfaceView();

    const auto expectCanvasShown = [&](bool onTop, const char* when) {
        SCOPED_TRACE(when);
        output->raise();  // the other windows open where it is
        EXPECT_EQ(output->windowHandle(), native.data()) << "the native window was re-created";
        EXPECT_EQ(output->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint), onTop);
        QImage shown;
        const bool ok = waitFor([&] {
            shown = grab(*output->windowHandle()).copy(QRect(canvas->mapTo(output, QPoint(0, 0)), canvas->size()));
            return showsQuadrants(shown);
        });
        EXPECT_TRUE(ok) << "the canvas is not on screen; its centre reads "
                        << shown.pixelColor(shown.width() / 2, shown.height() / 4).name().toStdString();
        return ok;
    };
    ASSERT_TRUE(expectCanvasShown(true, "on at launch"));

    m_app->menus().settingsAction()->trigger();
    QWidget* settings = m_app->windows().window("settings");
    ASSERT_NE(settings, nullptr);
    QCheckBox* alwaysOnTop = nullptr;
    for (QCheckBox* box : settings->findChildren<QCheckBox*>())
        if (box->accessibleName() == "Always On Top")
            alwaysOnTop = box;
    ASSERT_NE(alwaysOnTop, nullptr);
    ASSERT_TRUE(alwaysOnTop->isChecked());
    alwaysOnTop->click();
    EXPECT_FALSE(m_app->preferences().outputWindowAlwaysOnTop.get());
    EXPECT_TRUE(expectCanvasShown(false, "switched off in Settings"));
    alwaysOnTop->click();
    EXPECT_TRUE(m_app->preferences().outputWindowAlwaysOnTop.get());
    EXPECT_TRUE(expectCanvasShown(true, "switched on in Settings"));
}

// The full-screen output has no menu bar: it answers the application's
// shortcuts itself, also when no other window is open.
TEST_F(OperatorViewDisplayTest, TheFullScreenOutputAnswersTheApplicationsShortcuts)
{
    launch();
    ASSERT_NE(session(), nullptr);
    QWindow* external = session()->window();
    ASSERT_TRUE(waitFor([&] { return external->isExposed(); }));
    ASSERT_EQ(m_app->windows().window("library"), nullptr);

    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const char* window;
    };
    for (const Case& c : {Case{Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier, "library"},
                          Case{Qt::Key_Comma, Qt::ControlModifier, "settings"},
                          Case{Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier, "output"}}) {
        SCOPED_TRACE(c.window);
        EXPECT_EQ(m_app->windows().window(c.window), nullptr);
        QTest::keyClick(external, c.key, c.modifiers);
        ASSERT_NE(m_app->windows().window(c.window), nullptr);
        EXPECT_TRUE(m_app->windows().window(c.window)->isVisible());
    }
    QSignalSpy quit(m_app->menus().quitAction(), &QAction::triggered);
    QTest::keyClick(external, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quit.count(), 1);
    // A key the menus do not have is left to the window.
    QTest::keyClick(external, Qt::Key_K, Qt::ControlModifier);
    EXPECT_EQ(quit.count(), 1);
    EXPECT_TRUE(session() && session()->isWindowOpen());
}

}  // namespace
}  // namespace kel::app
