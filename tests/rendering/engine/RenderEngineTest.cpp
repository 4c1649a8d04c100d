/*
 * Tests the engine's tick loop from outside. One group checks when a tick does any work at all,
 * and another checks when the canvas is composed again versus taken from its cache, including size
 * cleanup, staged previews and tier changes. A third group checks that performance reports are
 * handed to the main executor one per frame. The outputs, tap, clock and stopwatch are all driven
 * through the fixture, and work is counted from the picture spy's calls and the engine stats.
 */
#include "EngineFixture.h"

#include "platform/LogCapture.h"
#include "platform/gfx/GlError.h"

#include <cmath>
#include <limits>

namespace kel::test {
namespace {

using rendering::RenderPerformanceSnapshot;
using rendering::RenderScaleTier;
using rendering::RenderStateSnapshot;

// Dynamic video makes every tick compose, as the cache tests below rely on.
RenderStateSnapshot dynamicSnapshot()
{
    RenderStateSnapshot snapshot;
    snapshot.hasDynamicVideo = true;
    return snapshot;
}

using RenderEngineGating = EngineFixture;

TEST_F(RenderEngineGating, WithoutSurfaceOrAcceptingTapATickDoesNothing)
{
    auto tap = std::make_shared<RecordingFrameTap>();
    tap->setAccepting(false);
    // The tap is set through the engine queue rather than the fixture's attachTap, so it is not
    // accepting from the start.
    engine().queue().post([this, tap] { m_engine->setFrameTap(tap); });
    engine().setOnPerformanceUpdate([](const RenderPerformanceSnapshot&) {});
    storeSnapshot();

    tick(3);

    // The engine asks the tap whether it accepts, but with no surface and a refusing tap it
    // composes nothing, counts no tick and posts no performance report.
    EXPECT_EQ(m_spy.callCount(), 0u);
    EXPECT_GT(tap->acceptQueries(), 0u);
    EXPECT_EQ(tap->submissionCount(), 0u);
    const auto s = stats();
    EXPECT_FALSE(s.lastTickTime.has_value());
    EXPECT_EQ(s.ticks, 0u);
    EXPECT_EQ(m_main->pending(), 0u);
}

TEST_F(RenderEngineGating, AnAcceptingTapAloneProducesFrames)
{
    auto tap = attachTap();
    storeSnapshot();

    tick(2);

    EXPECT_EQ(tap->submissionCount(), 2u);
    EXPECT_EQ(stats().framesDelivered, 2u);
    // The snapshot is static, so the second frame reuses the cached canvas and the spy is called
    // once.
    EXPECT_EQ(m_spy.callCount(), 1u);
}

TEST_F(RenderEngineGating, TheFirstPerformanceSnapshotHasThirtyFps)
{
    std::vector<RenderPerformanceSnapshot> updates;
    engine().setOnPerformanceUpdate([&](const RenderPerformanceSnapshot& s) { updates.push_back(s); });
    attachOutput(64, 36);
    // The clock reading is far from any earlier one, so only the first-frame rule can give 30 fps.
    m_clock->set(5000.0);  // far from any earlier reading: only the first-frame rule gives 30

    tick();
    m_main->drain();

    ASSERT_EQ(updates.size(), 1u);
    EXPECT_NEAR(updates[0].fps, 30.0, 1e-9);
}

TEST_F(RenderEngineGating, ASecondStartCreatesNoSecondTimer)
{
    engine().start();
    engine().start();
    EXPECT_EQ(stats().timersCreated, 1);
}

TEST_F(RenderEngineGating, WithoutAContextTheEngineRunsAndDeliversNothing)
{
    LogCapture capture;
    // The context factory throws; over three ticks exactly one error is logged, so the failure is
    // reported once and not on every tick.
    m_contextFactory = []() -> std::unique_ptr<gfx::GlContext> { throw gfx::GlError("no EGL here"); };
    auto tap = attachTap();
    auto output = attachOutput(64, 36);
    storeSnapshot();

    tick(3);

    EXPECT_EQ(engine().metalDevice(), nullptr);
    const auto errors = capture.linesAtLeast(spdlog::level::err);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].category, "RenderEngine");
    EXPECT_NE(errors[0].text.find("no EGL here"), std::string::npos);
    EXPECT_EQ(output.target->presentCount(), 0);
    EXPECT_EQ(tap->submissionCount(), 0u);
    const auto s = stats();
    // Ticks are still counted with no context, but no frame is delivered.
    EXPECT_EQ(s.ticks, 3u);
    EXPECT_EQ(s.framesDelivered, 0u);
}

using RenderEngineCanvasCache = EngineFixture;

TEST_F(RenderEngineCanvasCache, AStaticSnapshotComposesOnceAndANewVersionOnceMore)
{
    attachOutput(64, 36);
    storeSnapshot();
    tick(5);
    EXPECT_EQ(m_spy.callCount(), 1u);

    // Each stored snapshot is a new version, so one more composition follows, however many ticks
    // there are.
    storeSnapshot();
    tick(3);
    EXPECT_EQ(m_spy.callCount(), 2u);
}

TEST_F(RenderEngineCanvasCache, MovingContentRecomposesEveryTick)
{
    attachOutput(64, 36);
    storeSnapshot(dynamicSnapshot());
    tick(5);
    EXPECT_EQ(m_spy.callCount(), 5u);
}

TEST_F(RenderEngineCanvasCache, ANewCanvasSizeRecomposesAndTheSameSizeDoesNot)
{
    attachOutput(64, 36);
    storeSnapshot();
    tick();
    // Setting 1920x1080 after the first tick does not recompose, so the canvas already had that
    // size.
    engine().setLogicalCanvasSize(1920, 1080);
    tick();
    EXPECT_EQ(m_spy.callCount(), 1u);

    engine().setLogicalCanvasSize(1280, 720);
    tick();
    const auto calls = m_spy.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].width, 1280);
    EXPECT_EQ(calls[1].height, 720);
}

TEST_F(RenderEngineCanvasCache, BadCanvasSizesAreStoredAsOne)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double width, height, expectedWidth, expectedHeight;
    };
    // Each dimension is checked on its own: zero, negative, NaN or infinite becomes 1 (so -5 x 720
    // gives 1 x 720), while a finite fraction such as 640.5 is kept as given.
    const Case cases[] = {{0, 0, 1, 1}, {-5, 720, 1, 720}, {nan, 0.5, 1, 1}, {inf, -inf, 1, 1}, {640.5, 360, 640.5, 360}};
    for (const Case& c : cases) {
        engine().setLogicalCanvasSize(c.width, c.height);
        const auto s = stats();
        EXPECT_EQ(s.logicalWidth, c.expectedWidth) << c.width;
        EXPECT_EQ(s.logicalHeight, c.expectedHeight) << c.height;
    }
}

TEST_F(RenderEngineCanvasCache, AnEmptyOnlySurfaceDeliversNothingAndTheNextTickComposesAgain)
{
    auto output = attachOutput(0, 0);
    storeSnapshot();
    tick();
    EXPECT_EQ(m_spy.callCount(), 1u);
    EXPECT_EQ(stats().framesDelivered, 0u);

    output.target->setDrawableSize({64, 36});
    // The static snapshot composes again because the earlier tick delivered nothing; only a
    // delivered frame lets the cache be reused.
    tick();
    EXPECT_EQ(m_spy.callCount(), 2u);
    EXPECT_EQ(stats().framesDelivered, 1u);
    EXPECT_EQ(output.target->presentCount(), 1);
}

TEST_F(RenderEngineCanvasCache, NoSnapshotGivesBlackWithoutComposing)
{
    auto output = attachOutput(64, 36);
    tick();
    EXPECT_EQ(m_spy.callCount(), 0u);
    auto frame = output.target->lastCapturedFrame();
    ASSERT_TRUE(frame);
    EXPECT_TRUE(isColor(*frame, 32, 18, {0, 0, 0}));
    EXPECT_EQ(pixel(*frame, 32, 18)[3], 255);
}

TEST_F(RenderEngineCanvasCache, AStagedPreviewReplacesComposition)
{
    attachOutput(64, 36);
    storeSnapshot();
    auto staged = std::make_shared<FakeShaderSource>(gfx::Color{0, 1, 0, 1});
    // While a staged preview is set it is drawn on every tick in place of the snapshot
    // composition.
    engine().setStagedShaderPreviewSource(staged);
    tick(2);
    EXPECT_EQ(m_spy.callCount(), 0u);
    EXPECT_EQ(staged->calls().size(), 2u);

    engine().clearStagedShaderPreviewSource(std::make_shared<FakeShaderSource>(gfx::Color{}));
    tick();
    EXPECT_EQ(m_spy.callCount(), 0u) << "another source must not clear the staged one";
    // Once the staged source is cleared, the still-current static snapshot is composed once.
    engine().clearStagedShaderPreviewSource(staged);
    tick();
    EXPECT_EQ(m_spy.callCount(), 1u);
}

TEST_F(RenderEngineCanvasCache, ATierChangeRecomposesAStaticCanvas)
{
    // The preview keeps every tick running while the canvas stays static, so composition happens
    // only on tier changes: 1920 at full, then 1440x810 at medium (0.75 of 1920x1080), then
    // 960x540 at low on the thirteenth tick.
    m_stopwatch = slowStopwatch();
    attachOutput(64, 36);
    // Its own preview makes every frame dynamic while the canvas stays static.
    auto preview = attachOutput(32, 32);
    preview.surface->setShaderPreviewSource(std::make_shared<FakeShaderSource>(gfx::Color{0, 1, 0, 1}));
    storeSnapshot();

    tick(12);
    auto calls = m_spy.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].width, 1920);
    EXPECT_EQ(calls[1].width, 1440);
    EXPECT_EQ(calls[1].height, 810);

    tick();
    calls = m_spy.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2].width, 960);
    EXPECT_EQ(calls[2].height, 540);
}

using RenderEnginePerformance = EngineFixture;

TEST_F(RenderEnginePerformance, OneUpdatePerFrameWithThatFramesTierAndNoneAfterClearing)
{
    m_stopwatch = slowStopwatch();
    std::vector<RenderPerformanceSnapshot> updates;
    engine().setOnPerformanceUpdate([&](const RenderPerformanceSnapshot& s) { updates.push_back(s); });
    attachOutput(64, 36);
    storeSnapshot(dynamicSnapshot());

    // Reports are posted to the main executor and reach the callback only when it is drained. The
    // seventh report is the first at medium tier, with the stopwatch's 40 ms for both compose and
    // present.
    tick(7);
    EXPECT_TRUE(updates.empty()) << "delivered only through the main executor";
    EXPECT_EQ(m_main->drain(), 7u);
    ASSERT_EQ(updates.size(), 7u);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(updates[i].scaleTier, RenderScaleTier::full) << i;
    EXPECT_EQ(updates[6].scaleTier, RenderScaleTier::medium);
    EXPECT_NEAR(updates[6].composeMs, 40.0, 1e-6);
    EXPECT_NEAR(updates[6].presentMs, 40.0, 1e-6);

    // After the callback is cleared, ticks post nothing to the main executor.
    engine().setOnPerformanceUpdate(nullptr);
    tick(2);
    EXPECT_EQ(m_main->drain(), 0u);
    EXPECT_EQ(updates.size(), 7u);
}

}  // namespace
}  // namespace kel::test
