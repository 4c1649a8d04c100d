// The output window's view over a fake engine and a manual executor (no
// device: copy mode, nothing drawn).
#include "preferences/AppPreferences.h"
#include "platform/MemoryUserDefaults.h"
#include "rendering/MetalOutputSurface.h"
#include "rendering/ui/OutputWindowView.h"
#include "support/outputs/FakeOutputEngine.h"

#include <QApplication>

#include <gtest/gtest.h>

namespace kel::rendering {
namespace {

// Wires a view to a fake engine, a real surface and callbacks that log their calls as text, so
// tests can compare call sequences.
struct ViewFixture {
    MemoryUserDefaults defaults;
    preferences::AppPreferences preferences{defaults};
    std::shared_ptr<test::FakeOutputEngine> engine = std::make_shared<test::FakeOutputEngine>();
    std::vector<std::string> calls;  // the view's own callbacks, in order
    std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
    std::shared_ptr<MetalOutputSurface> surface = std::make_shared<MetalOutputSurface>();

    // The view is resized and shown before it is returned; showing is what attaches the surface
    // and sizes its drawable.
    std::unique_ptr<OutputWindowView> makeView(QSize size = {960, 540})
    {
        auto view = std::make_unique<OutputWindowView>(OutputWindowView::Dependencies{
            engine, surface, preferences, [this](const std::string& id) { calls.push_back("open(" + id + ")"); },
            [this] { calls.push_back("closeOutputWindows"); },
            [this](bool onTop) { calls.push_back(std::string("setOutputWindowLevel(") + (onTop ? "true" : "false") + ")"); },
            executor});
        view->resize(size);
        view->show();
        return view;
    }

    // Engine calls and the view's callbacks since the last take, engine first.
    std::vector<std::string> take()
    {
        auto all = engine->takeCalls();
        all.insert(all.end(), calls.begin(), calls.end());
        calls.clear();
        return all;
    }

    // Posts one performance snapshot with the given fps through the executor and runs it at once.
    void deliver(double fps = 30)
    {
        engine->deliverPerformance({fps, 3.5, 1.2, RenderScaleTier::full}, *executor);
        executor->drain();
    }
};

TEST(OutputWindowViewTest, AppearanceRegistersTheSurfaceAndOpensTheLibraryFirst)
{
    ViewFixture f;
    f.preferences.showOutputWindow.set(false);
    auto view = f.makeView();
    // Attaching the surface, setting the performance callback and applying the window level happen
    // at once on show; opening the library is posted instead.
    EXPECT_EQ(f.take(), (std::vector<std::string>{"attachOutputSurface", "setOnPerformanceUpdate(set)",
                                                  "setOutputWindowLevel(false)"}));
    EXPECT_EQ(f.surface->cachedDrawableSize(), (DrawableSize{960, 540}));
    EXPECT_EQ(f.surface->scalingModeOverride(), std::nullopt);
    f.executor->drain();
    // With showOutputWindow off, the posted work also calls closeOutputWindows after opening the
    // library.
    EXPECT_EQ(f.take(), (std::vector<std::string>{"open(library)", "closeOutputWindows"}));

    view->openAuxiliaryWindowsOnce();
    f.executor->drain();
    EXPECT_TRUE(f.take().empty()) << "the library opens once per view";
    view.reset();
    f.take();
    auto second = f.makeView();
    f.executor->drain();
    const auto calls = f.take();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "open(library)"), calls.end()) << "a new view opens it again";
}

TEST(OutputWindowViewTest, FollowsAspectAndLevelPreferences)
{
    ViewFixture f;
    f.preferences.outputWindowPreserveAspect.set(true);
    f.preferences.outputScalingMode.set(OutputScalingMode::fill);
    auto view = f.makeView();
    // Preserving aspect forces fit on the surface whatever the scaling preference says; turning it
    // off removes the override.
    EXPECT_EQ(f.surface->scalingModeOverride(), OutputScalingMode::fit);
    f.preferences.outputWindowPreserveAspect.set(false);
    EXPECT_EQ(f.surface->scalingModeOverride(), std::nullopt);
    f.take();
    f.preferences.outputWindowAlwaysOnTop.set(true);
    // The always-on-top preference is forwarded immediately, not through the executor.
    EXPECT_EQ(f.take(), std::vector<std::string>{"setOutputWindowLevel(true)"});
    view->resize(640, 360);
    EXPECT_EQ(f.surface->cachedDrawableSize(), (DrawableSize{640, 360}));
    view->resize(0, 0);
    // A zero size is clamped to 1x1 for the drawable.
    EXPECT_EQ(f.surface->cachedDrawableSize(), (DrawableSize{1, 1}));
}

TEST(OutputWindowViewTest, OverlayNeedsStatisticsAndASnapshot)
{
    ViewFixture f;
    f.preferences.showStatistics.set(true);
    auto view = f.makeView();
    f.executor->drain();
    EXPECT_FALSE(f.surface->overlay()) << "no snapshot yet";
    f.deliver();
    const auto overlay = f.surface->overlay();
    ASSERT_TRUE(overlay);
    // The overlay sits 8 pixels in from the corner and is the same image the view itself reports.
    EXPECT_EQ(overlay->offsetX, 8);
    EXPECT_EQ(overlay->offsetY, 8);
    EXPECT_EQ(overlay->image, view->statisticsOverlay());
    f.deliver();  // the same text: the same picture
    EXPECT_EQ(f.surface->overlay()->image, overlay->image);

    f.preferences.showStatistics.set(false);
    // Turning statistics off clears the overlay without waiting for the executor, and later
    // snapshots do not bring it back.
    EXPECT_FALSE(f.surface->overlay()) << "cleared at once";
    f.deliver(29);
    EXPECT_FALSE(f.surface->overlay());
}

TEST(OutputWindowViewTest, DisappearanceDetachesAndLateSnapshotsChangeNothing)
{
    ViewFixture f;
    f.preferences.showStatistics.set(true);
    auto view = f.makeView();
    f.deliver();
    ASSERT_TRUE(f.surface->overlay());
    // This snapshot is queued while the view is alive and runs only after the view is destroyed.
    f.engine->deliverPerformance({1, 1, 1, RenderScaleTier::low}, *f.executor);  // posted before the view dies
    f.take();
    view.reset();
    // Destruction detaches the surface and clears the performance callback, and the overlay goes
    // with it.
    EXPECT_EQ(f.take(), (std::vector<std::string>{"detachOutputSurface", "setOnPerformanceUpdate(null)"}));
    EXPECT_FALSE(f.surface->overlay());
    EXPECT_NO_THROW(f.executor->drain());
    EXPECT_FALSE(f.surface->overlay());
}

}  // namespace
}  // namespace kel::rendering
