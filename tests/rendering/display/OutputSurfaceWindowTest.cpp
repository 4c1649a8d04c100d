// Output surfaces on real windows of the test's private display, in both
// present modes: what the engine draws is what the X server shows, flag
// changes keep the canvas on screen, and a closed window detaches.
#include "app/OutputWindowUtilities.h"
#include "platform/QtMainExecutor.h"
#include "platform/gfx/EglSurfacelessContext.h"
#include "platform/gfx/Renderer.h"
#include "platform/gfx/qt/QtGlContext.h"
#include "rendering/MetalOutputSurface.h"
#include "rendering/OffscreenSurfaceTarget.h"
#include "rendering/RenderEngine.h"
#include "rendering/model/LayerFrameSources.h"
#include "rendering/ui/MetalOutputSurfaceView.h"
#include "support/display/ProcessEventsUntil.h"
#include "support/display/VirtualMonitors.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QOffscreenSurface>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace kel::rendering {
namespace {

using namespace std::chrono_literals;

// Every frame is opaque green cropped to the requested size, so the fitted canvas reads (0, 255,
// 0) on screen against black bars.
class FlatColour final : public ShaderFrameSource {
public:
    gfx::Image renderFrame(double, double width, double height) noexcept override
    {
        return gfx::Image::constantColor({0, 1, 0, 1}).cropped({0, 0, width, height});
    }
};

// X errors and other xcb warnings, collected while a test runs.
std::atomic<int> g_xcbMessages{0};
// rfind(..., 0) is a prefix test, so each category beginning with "qt.qpa.xcb" is counted; every
// message is then passed on to the previous handler, so normal output still appears.
QtMessageHandler g_previousHandler = nullptr;
void xcbHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (context.category && std::string(context.category).rfind("qt.qpa.xcb", 0) == 0)
        ++g_xcbMessages;
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

// Pumps Qt events until `done` holds; the result is returned so callers can assert on it.
bool waitForWindow(const std::function<bool()>& done)
{
    return test::processEventsUntil(done);
}

// Parameterised over the present mode; INSTANTIATE_TEST_SUITE_P runs each test once in copy and
// once in swap.
class OutputSurfaceWindowTest : public ::testing::TestWithParam<WindowPresentMode> {
protected:
    // The counter is reset and the handler installed first, so xcb messages during engine start-up
    // are counted too.
    void SetUp() override
    {
        g_xcbMessages = 0;
        g_previousHandler = qInstallMessageHandler(xcbHandler);
        m_executor = std::make_shared<QtMainExecutor>();
        RenderEngine::Dependencies deps;
        // In swap mode the engine's context is a Qt GL context on an offscreen surface created on
        // this thread. The factory captures `this`, so m_offscreen must outlive the engine, and
        // TearDown resets them in that order.
        if (GetParam() == WindowPresentMode::swap) {
            m_offscreen = std::make_unique<QOffscreenSurface>();
            m_offscreen->setFormat(gfx::QtGlContext::surfaceFormat(0));
            m_offscreen->create();
            deps.contextFactory = [this] { return gfx::QtGlContext::create(*m_offscreen); };
        } else {
            deps.contextFactory = [] { return gfx::EglSurfacelessContext::create(); };
        }
        deps.mainExecutor = m_executor;
        m_engine = std::make_unique<RenderEngine>(std::move(deps));
        // showView hands this device to the view, so every test depends on it being present.
        ASSERT_TRUE(m_engine->metalDevice());
        m_engine->setLogicalCanvasSize(400, 200);
        m_engine->setStagedShaderPreviewSource(std::make_shared<FlatColour>());
        m_engine->start();
    }

    // The window goes before the engine, and the engine before the offscreen surface its swap-mode
    // context came from. The handler is restored last, so teardown messages still count.
    void TearDown() override
    {
        m_top.reset();
        m_engine.reset();
        m_offscreen.reset();
        qInstallMessageHandler(g_previousHandler);
    }

    // Zero margins make the view fill the top widget, so the window size is the drawable size the
    // tests compute bars for. The surface is attached to the engine only after the window is
    // shown.
    MetalOutputSurfaceView& showView(int width, int height)
    {
        m_top = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(m_top.get());
        layout->setContentsMargins(0, 0, 0, 0);
        MetalOutputSurfaceWindow::Options options;
        options.forcedMode = GetParam();
        auto* view = new MetalOutputSurfaceView(m_surface, m_engine->metalDevice(), m_executor, options);
        layout->addWidget(view);
        // Fit scaling keeps the canvas's aspect ratio and fills the rest with black bars; the
        // tests' row checks rely on this.
        m_surface->setScalingModeOverride(OutputScalingMode::fit);
        m_top->resize(width, height);
        m_top->show();
        m_top->raise();
        m_engine->attachOutputSurface(m_surface);
        return *view;
    }

    // What the window and its target showed, for a wait that failed. Never
    // waits for the render thread, which may be the one that is stuck.
    static std::string state(MetalOutputSurfaceWindow& window)
    {
        const auto target = window.target();
        const DrawableSize drawable = target->drawableSize();
        const auto captured = target->lastCapturedFrame();
        return "window " + std::to_string(window.width()) + " x " + std::to_string(window.height()) +
               (window.isExposed() ? " exposed" : " not exposed") + ", target presentable " +
               (target->isPresentable() ? "yes" : "no") + " at " + std::to_string(int(drawable.width)) + " x " +
               std::to_string(int(drawable.height)) + ", last frame captured " +
               (captured ? std::to_string(captured->width()) + " x " + std::to_string(captured->height()) : "none");
    }

    // Reads the statistics on the engine's queue and blocks until that read has run.
    std::uint64_t presented()
    {
        std::uint64_t count = 0;
        m_engine->queue().sync([&] { count = m_engine->statistics().surfaceFramesPresented; });
        return count;
    }

    // The baseline is taken before waiting, so `count` is relative: if it starts at 40 with count
    // 5, the wait ends at 45 or later.
    bool ticksPass(std::uint64_t count)
    {
        std::uint64_t start = 0;
        m_engine->queue().sync([&] { start = m_engine->statistics().ticks; });
        return waitForWindow([&] {
            std::uint64_t now = 0;
            m_engine->queue().sync([&] { now = m_engine->statistics().ticks; });
            return now >= start + count;
        });
    }

    // True once at least three more surface frames are presented after the call.
    bool framesKeepComing()
    {
        const auto before = presented();
        return waitForWindow([&] { return presented() >= before + 3; });
    }

    std::shared_ptr<QtMainExecutor> m_executor;
    std::unique_ptr<QOffscreenSurface> m_offscreen;
    std::unique_ptr<RenderEngine> m_engine;
    // Created with the fixture and shared with the view, so it survives m_top's destruction and
    // its target can still be checked after the window closes.
    std::shared_ptr<MetalOutputSurface> m_surface = std::make_shared<MetalOutputSurface>();
    std::unique_ptr<QWidget> m_top;
};

// Allows ±3 per channel.
bool isColour(QRgb pixel, int r, int g, int b, int tolerance = 3)
{
    return std::abs(qRed(pixel) - r) <= tolerance && std::abs(qGreen(pixel) - g) <= tolerance &&
           std::abs(qBlue(pixel) - b) <= tolerance;
}

TEST_P(OutputSurfaceWindowTest, ShowsWhatTheEngineDrewFittedWithBars)
{
    MetalOutputSurfaceView& view = showView(300, 300);
    MetalOutputSurfaceWindow* window = view.surfaceWindow();
    EXPECT_EQ(window->mode(), GetParam());
    // Without this, lastCapturedFrame() has nothing to return.
    window->target()->setCaptureFrames(true);
    ASSERT_TRUE(waitForWindow([&] {
        const auto frame = window->target()->lastCapturedFrame();
        return frame && frame->width() == 300 && frame->height() == 300;
    })) << state(*window);
    // A 2:1 canvas fitted into 300 × 300: green rows 75–224, black above and below.
    QImage grabbed;
    // Grabs until the centre is green, because the X server may still show earlier content when
    // the first 300-wide frame has been captured.
    ASSERT_TRUE(waitForWindow([&] {
        grabbed = window->screen()->grabWindow(window->winId()).toImage();
        return grabbed.width() == 300 && isColour(grabbed.pixel(150, 150), 0, 255, 0);
    }));
    const auto captured = window->target()->lastCapturedFrame();
    for (const int y : {10, 70, 80, 150, 220, 230, 290}) {
        // Captured rows are BGRA at 4 bytes a pixel, so column 150 starts at byte 600 and red is
        // p[2].
        const std::uint8_t* p = captured->row(y) + 150 * 4;  // BGRA
        // The 2:1 canvas in a 300-wide window is 150 rows tall, with (300 − 150) / 2 = 75 rows of
        // bars above it, so green spans rows 75 to 224.
        const bool green = y >= 75 && y < 225;
        EXPECT_TRUE(isColour(qRgb(p[2], p[1], p[0]), 0, green ? 255 : 0, 0)) << "capture row " << y;
        EXPECT_TRUE(isColour(grabbed.pixel(150, y), 0, green ? 255 : 0, 0)) << "screen row " << y;
    }
}

// The window as the application re-levels it: the canvas stays on screen.
TEST_P(OutputSurfaceWindowTest, AlwaysOnTopTogglesKeepTheCanvasOnScreen)
{
    showView(320, 180);
    m_top->setWindowTitle(QStringLiteral("Output"));
    ASSERT_TRUE(framesKeepComing());
    const QPointer<QWindow> original = m_top->windowHandle();
    // A 2:1 canvas fitted into 320 × 180: green from row 10 to 169.
    const auto showsCanvas = [&] {
        QWindow* top = m_top->windowHandle();
        const QImage shown = top->screen()->grabWindow(top->winId()).toImage();
        // 320 wide gives a canvas 160 rows tall with (180 − 160) / 2 = 10 rows of bar above it.
        // Row 15 must be green and row 4 black, showing the bars as well as the centre.
        return shown.width() == 320 && isColour(shown.pixel(160, 90), 0, 255, 0) &&
               isColour(shown.pixel(160, 15), 0, 255, 0) && isColour(shown.pixel(160, 4), 0, 0, 0);
    };
    ASSERT_TRUE(waitForWindow(showsCanvas));
    // Alternates on and off, beginning with on, for three full cycles.
    for (int i = 0; i < 6; ++i) {
        const bool on = i % 2 == 0;
        app::setOutputWindowLevel(on);
        EXPECT_EQ(m_top->windowFlags().testFlag(Qt::WindowStaysOnTopHint), on);
        // Comparing against the QPointer shows that toggling the flag keeps the same native
        // window.
        EXPECT_EQ(m_top->windowHandle(), original.data()) << "the native window was re-created";
        EXPECT_EQ(m_top->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint), on);
        EXPECT_TRUE(m_top->isVisible());
        ASSERT_TRUE(framesKeepComing()) << "toggle " << i;
        EXPECT_TRUE(waitForWindow(showsCanvas)) << "toggle " << i << ": the canvas is not on screen";
    }
    // Zero means none of the six level changes produced an X error or xcb warning.
    EXPECT_EQ(g_xcbMessages, 0);
}

TEST_P(OutputSurfaceWindowTest, ClosingTheWindowDetachesTheSurface)
{
    showView(320, 180);
    ASSERT_TRUE(framesKeepComing());
    // Destroying the top widget destroys the view with it, which must leave the surface without a
    // target.
    m_top.reset();
    EXPECT_EQ(m_surface->target(), nullptr);
    // An observer output keeps the engine ticking; from now on each tick
    // presents exactly one frame: the observer's.
    auto observer = std::make_shared<MetalOutputSurface>();
    auto observerTarget = std::make_shared<OffscreenSurfaceTarget>(DrawableSize{8, 8});
    observer->attach(observerTarget);
    m_engine->attachOutputSurface(observer);
    // Two ticks first, so the observer is attached and presenting before the baseline is read.
    ASSERT_TRUE(ticksPass(2));
    std::uint64_t ticks0 = 0, presented0 = 0;
    m_engine->queue().sync([&] {
        ticks0 = m_engine->statistics().ticks;
        presented0 = m_engine->statistics().surfaceFramesPresented;
    });
    ASSERT_TRUE(ticksPass(5));
    std::uint64_t ticks1 = 0, presented1 = 0;
    m_engine->queue().sync([&] {
        ticks1 = m_engine->statistics().ticks;
        presented1 = m_engine->statistics().surfaceFramesPresented;
    });
    // The observer presents one frame per tick, so any frame still presented to the closed window
    // would make the presented count grow faster than the tick count.
    EXPECT_EQ(presented1 - presented0, ticks1 - ticks0);
    EXPECT_EQ(g_xcbMessages, 0);
}

TEST_P(OutputSurfaceWindowTest, AnotherThreadRendersOnItsOwnContextMeanwhile)
{
    showView(320, 180);
    ASSERT_TRUE(framesKeepComing());
    std::atomic<bool> ok{false};
    // Makes its own surfaceless context on another thread while the engine renders, then reads a
    // red image back. In BGRA, byte 2 of row 8 is the red channel of that row's first pixel.
    std::thread other([&] {
        try {
            auto context = gfx::EglSurfacelessContext::create();
            gfx::Renderer renderer(*context);
            auto buffer = PixelBuffer::make(PixelFormat::bgra8, 16, 16);
            ok = buffer && renderer.readBGRA(gfx::Image::constantColor({1, 0, 0, 1}).cropped({0, 0, 16, 16}),
                                             {0, 0, 16, 16}, *buffer) &&
                 buffer->row(8)[2] == 255;
        } catch (...) {
            // An exception from context creation or rendering counts as a failure rather than
            // ending the test.
            ok = false;
        }
    });
    other.join();
    EXPECT_TRUE(ok);
    // The engine must keep presenting after the other thread's context has been used and
    // destroyed.
    EXPECT_TRUE(framesKeepComing());
}

// Names each instance "copy" or "swap" after its present mode.
INSTANTIATE_TEST_SUITE_P(Modes, OutputSurfaceWindowTest,
                         ::testing::Values(WindowPresentMode::copy, WindowPresentMode::swap),
                         [](const auto& info) { return info.param == WindowPresentMode::copy ? "copy" : "swap"; });

}  // namespace
}  // namespace kel::rendering
