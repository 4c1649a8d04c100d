// Runs with QT_SCALE_FACTOR=2: windows and screens are measured in
// device-independent pixels, frames and native resolutions in device pixels.
#include "preferences/AppPreferences.h"
#include "platform/MemoryUserDefaults.h"
#include "platform/QtMainExecutor.h"
#include "platform/gfx/EglSurfacelessContext.h"
#include "rendering/MetalOutputSurface.h"
#include "rendering/RenderEngine.h"
#include "rendering/SurfaceTarget.h"
#include "rendering/external/ExternalOutputController.h"
#include "rendering/ui/MetalOutputSurfaceView.h"
#include "rendering/ui/QScreenDisplayEnumerator.h"
#include "rendering/ui/WindowExternalOutputSession.h"
#include "support/display/ProcessEventsUntil.h"
#include "support/display/VirtualMonitors.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace kel::rendering {
namespace {

using namespace std::chrono_literals;
// The ID the test expects QScreenDisplayEnumerator to report for the HDMI-1 virtual monitor that
// the second test adds.
constexpr std::uint32_t kHdmiID = 3598925172u;

// Spins the Qt event loop through processEventsUntil until done returns true. The tests assert on
// the result, so a condition that is never met fails the test instead of passing silently.
bool waitFor(const std::function<bool()>& done)
{
    return test::processEventsUntil(done);
}

class ScaledDisplayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every size checked below holds only at scale 2: a 960 × 540 widget gives 1920 × 1080
        // frames, and a 1280 × 720 monitor gives 640 × 360 geometry.
        ASSERT_EQ(qgetenv("QT_SCALE_FACTOR"), "2") << "this executable runs with QT_SCALE_FACTOR=2";
        RenderEngine::Dependencies deps;
        deps.contextFactory = [] { return gfx::EglSurfacelessContext::create(); };
        deps.mainExecutor = m_executor;
        m_engine = std::make_shared<RenderEngine>(std::move(deps));
        ASSERT_TRUE(m_engine->metalDevice());
        m_engine->setLogicalCanvasSize(640, 360);
        m_engine->start();
    }

    void TearDown() override
    {
        // The widget goes first, so the view that was handed the engine's device is destroyed
        // while the engine still exists.
        m_top.reset();
        m_engine.reset();
    }

    // Built at member initialisation, before SetUp runs, so it is ready to pass into the engine's
    // dependencies.
    std::shared_ptr<QtMainExecutor> m_executor = std::make_shared<QtMainExecutor>();
    std::shared_ptr<RenderEngine> m_engine;
    std::unique_ptr<QWidget> m_top;
};

TEST_F(ScaledDisplayTest, AViewKeepsItsSizeInPointsAndDrawsDevicePixels)
{
    auto surface = std::make_shared<MetalOutputSurface>();
    m_top = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(m_top.get());
    // Zero margins let the view fill the 960 × 540 window exactly, which the drawable-size check
    // relies on.
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new MetalOutputSurfaceView(surface, m_engine->metalDevice(), m_executor);
    layout->addWidget(view);
    m_top->resize(960, 540);
    m_top->show();
    m_engine->attachOutputSurface(surface);
    MetalOutputSurfaceWindow* window = view->surfaceWindow();
    ASSERT_TRUE(waitFor([&] { return window->isExposed(); }));
    EXPECT_EQ(window->devicePixelRatio(), 2.0);
    // Capture starts only once the window is exposed, so only frames drawn at the final ratio can
    // be caught.
    window->target()->setCaptureFrames(true);

    std::shared_ptr<const PixelBuffer> frame;
    // Frames of any other size are skipped rather than failing: 960 × 540 points at ratio 2 is
    // 1920 × 1080 device pixels.
    ASSERT_TRUE(waitFor([&] {
        frame = window->target()->lastCapturedFrame();
        return frame && frame->width() == 1920 && frame->height() == 1080;
    })) << (frame ? frame->width() : 0) << " × " << (frame ? frame->height() : 0);
    // The surface keeps reporting its size in points, half the captured pixel size on each axis.
    EXPECT_EQ(surface->drawableSize(), (DrawableSize{960, 540}));
}

TEST_F(ScaledDisplayTest, NativeResolutionIsTheMonitorsPixelSize)
{
    ASSERT_TRUE(test::VirtualMonitors::add("HDMI-1", 1280, 720, 1920, 0));
    QScreenDisplayEnumerator enumerator;
    WindowExternalOutputSessionFactory factory(enumerator, m_executor);
    QScreen* hdmi = enumerator.screenFor(kHdmiID);
    ASSERT_NE(hdmi, nullptr);
    // Qt measures screen geometry in device-independent pixels, so 1280 × 720 at ratio 2 is 640 ×
    // 360.
    EXPECT_EQ(hdmi->geometry().size(), QSize(640, 360));
    EXPECT_EQ(hdmi->devicePixelRatio(), 2.0);

    MemoryUserDefaults defaults;
    preferences::AppPreferences preferences(defaults);
    // Set before the controller exists, so the controller's selection at construction can pick
    // this display.
    preferences.preferredExternalDisplayID.set(kHdmiID);
    {
        // Scoped so the controller is destroyed before the monitor it selected is removed.
        ExternalOutputController controller(m_engine, preferences, enumerator, factory, m_executor);
        const auto selected = controller.selectedDisplay();
        ASSERT_TRUE(selected);
        // The selected display reports native device pixels, not the 640 × 360 geometry.
        EXPECT_EQ(selected->pixelWidth, 1280);
        EXPECT_EQ(selected->pixelHeight, 720);
        preferences.useExternalDisplayNativeResolution.set(true);
        // The canvas preferences change asynchronously after the flag flips, so the test waits for
        // them instead of reading them once.
        EXPECT_TRUE(waitFor([&] { return preferences.canvasWidth.get() == 1280 && preferences.canvasHeight.get() == 720; }))
            << preferences.canvasWidth.get() << " × " << preferences.canvasHeight.get();
    }
    test::VirtualMonitors::remove("HDMI-1");
}

}  // namespace
}  // namespace kel::rendering
