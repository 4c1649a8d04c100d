/*
 * Checks where the engine puts the composed canvas on each output and which source wins when
 * several can supply a picture. RenderEngineMapping draws onto a 1000 × 1000 surface under each
 * scaling mode, including a surface override over the engine's mode. RenderEnginePrecedence weighs
 * a staged shader preview, a surface's own preview and the composer's picture, counting each
 * source's render calls and reading the outputs and the frame tap. RenderEngineSurfaces covers
 * attaching and detaching, skipping surfaces that lack a target, cannot present or have an
 * unusable or oversized drawable, and the per-surface overlay.
 */
#include "EngineFixture.h"

#include "platform/LogCapture.h"

#include <limits>

namespace kel::test {
namespace {

using rendering::DrawableSize;
using rendering::OutputScalingMode;

// Four colours, one per quadrant (recipe space, y up): bottom left red,
// bottom right green, top left blue, top right white.
gfx::Image quadrants(double w, double h)
{
    // Each quadrant is a constant colour cropped to its rectangle; sourceOver stacks the four into
    // one w × h image.
    auto quad = [](gfx::Color c, double x, double y, double qw, double qh) {
        return gfx::Image::constantColor(c).cropped({x, y, qw, qh});
    };
    return quad({1, 0, 0, 1}, 0, 0, w / 2, h / 2)
        .sourceOver(quad({0, 1, 0, 1}, w / 2, 0, w / 2, h / 2))
        .sourceOver(quad({0, 0, 1, 1}, 0, h / 2, w / 2, h / 2))
        .sourceOver(quad({1, 1, 1, 1}, w / 2, h / 2, w / 2, h / 2));
}

class RenderEngineMapping : public EngineFixture {
protected:
    // Attaches a fresh square output, sets the modes, stores a default snapshot and ticks once,
    // returning the frame captured from that output.
    std::shared_ptr<const PixelBuffer> drawOnSquare(OutputScalingMode engineMode,
                                                    std::optional<OutputScalingMode> surfaceMode = std::nullopt)
    {
        auto output = attachOutput(1000, 1000);
        // std::nullopt leaves the engine's mode in charge; a value overrides it for this surface
        // only.
        output.surface->setScalingModeOverride(surfaceMode);
        engine().setScalingMode(engineMode);
        storeSnapshot();
        tick();
        return output.target->lastCapturedFrame();
    }

    // Samples three columns: rows 0–217 and 782–999 must be exact black bars and rows 219–780
    // white content within 1; rows 218 and 781 are not checked.
    void expectFitBars(const PixelBuffer& frame)
    {
        for (int x : {0, 500, 999}) {
            for (int y = 0; y <= 217; ++y)
                ASSERT_TRUE(isColor(frame, x, y, kBlack, 0)) << x << "," << y;
            for (int y = 782; y <= 999; ++y)
                ASSERT_TRUE(isColor(frame, x, y, kBlack, 0)) << x << "," << y;
            for (int y = 219; y <= 780; ++y)
                ASSERT_TRUE(isColor(frame, x, y, kWhite, 1)) << x << "," << y;
        }
    }
};

TEST_F(RenderEngineMapping, FitLeavesBarsAboveAndBelow)
{
    auto frame = drawOnSquare(OutputScalingMode::fit);
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->width(), 1000);
    ASSERT_EQ(frame->height(), 1000);
    expectFitBars(*frame);
}

TEST_F(RenderEngineMapping, ASurfaceOverrideWinsOverTheEngineMode)
{
    auto frame = drawOnSquare(OutputScalingMode::stretch, OutputScalingMode::fit);
    ASSERT_TRUE(frame);
    expectFitBars(*frame);
}

TEST_F(RenderEngineMapping, FillCropsTheSidesAndLeavesNoBlack)
{
    // A red strip over canvas columns 0–409 lies wholly outside the output.
    m_spy.setPicture([](double w, double h) {
        return gfx::Image::constantColor({1, 0, 0, 1})
            .cropped({0, 0, 410, h})
            .sourceOver(solid({1, 1, 1, 1}, w, h));
    });
    // Fill scales the canvas to cover the square, so the sides fall outside it; every sampled
    // pixel, columns 0 and 999 included, must be white and none black.
    auto frame = drawOnSquare(OutputScalingMode::fill);
    ASSERT_TRUE(frame);
    // Steps of 37 rows and 7 columns sample the whole frame without checking every pixel.
    for (int y = 0; y < 1000; y += 37)
        for (int x = 0; x < 1000; x += 7)
            ASSERT_TRUE(isColor(*frame, x, y, kWhite, 1)) << x << "," << y;
    for (int y = 0; y < 1000; y += 111) {
        ASSERT_TRUE(isColor(*frame, 0, y, kWhite, 1)) << y;
        ASSERT_TRUE(isColor(*frame, 999, y, kWhite, 1)) << y;
    }
}

TEST_F(RenderEngineMapping, StretchPutsTheCanvasQuadrantsOnTheSurfaceQuadrants)
{
    m_spy.setPicture(quadrants);
    auto frame = drawOnSquare(OutputScalingMode::stretch);
    ASSERT_TRUE(frame);
    // Rows counted from the top: the top half shows the canvas's top half.
    EXPECT_TRUE(isColor(*frame, 250, 250, kBlue));
    EXPECT_TRUE(isColor(*frame, 750, 250, kWhite));
    EXPECT_TRUE(isColor(*frame, 250, 750, kRed));
    EXPECT_TRUE(isColor(*frame, 750, 750, kGreen));
    // The corners show stretch reaches the edges: row 0 at the left is blue, row 999 at the right
    // green.
    EXPECT_TRUE(isColor(*frame, 0, 0, kBlue));
    EXPECT_TRUE(isColor(*frame, 999, 999, kGreen));
}

using RenderEnginePrecedence = EngineFixture;

// With a staged preview every output and the tap show its green, the editor's own red preview is
// never asked for a frame, and the staged source renders exactly once per tick, at the logical
// canvas size 640 × 360 and the clock's time 42.5.
TEST_F(RenderEnginePrecedence, AStagedPreviewShowsEverywhereAndIsRenderedOncePerTick)
{
    auto tap = attachTap();
    engine().setLogicalCanvasSize(640, 360);
    auto main = attachOutput(64, 36);
    auto editor = attachOutput(48, 48);
    auto own = std::make_shared<FakeShaderSource>(gfx::Color{1, 0, 0, 1});
    editor.surface->setShaderPreviewSource(own);
    auto staged = std::make_shared<FakeShaderSource>(gfx::Color{0, 1, 0, 1});
    engine().setStagedShaderPreviewSource(staged);
    storeSnapshot();

    m_clock->set(42.5);
    tick();

    const auto calls = staged->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].width, 640);
    EXPECT_EQ(calls[0].height, 360);
    EXPECT_EQ(calls[0].time, 42.5);
    EXPECT_TRUE(own->calls().empty());
    // Each output is sampled at its own centre; the tap is sampled at the centre of the 640 × 360
    // logical canvas.
    EXPECT_TRUE(isColor(*main.target->lastCapturedFrame(), 32, 18, kGreen));
    EXPECT_TRUE(isColor(*editor.target->lastCapturedFrame(), 24, 24, kGreen));
    ASSERT_TRUE(tap->latestFrame());
    EXPECT_TRUE(isColor(*tap->latestFrame(), 320, 180, kGreen));
}

// Without a staged preview the editor's own source renders once, at the logical size 800 × 600
// rather than the editor's 40 × 30, and shows only there; main and the tap keep the composer's
// white.
TEST_F(RenderEnginePrecedence, AnOwnPreviewShowsOnlyOnItsSurfaceAtTheLogicalSize)
{
    auto tap = attachTap();
    engine().setLogicalCanvasSize(800, 600);
    auto main = attachOutput(64, 36);
    auto editor = attachOutput(40, 30);
    auto own = std::make_shared<FakeShaderSource>(gfx::Color{1, 0, 0, 1});
    editor.surface->setShaderPreviewSource(own);
    storeSnapshot();

    m_clock->set(7.0);
    tick();

    const auto calls = own->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].width, 800);
    EXPECT_EQ(calls[0].height, 600);
    EXPECT_EQ(calls[0].time, 7.0);
    EXPECT_TRUE(isColor(*editor.target->lastCapturedFrame(), 20, 15, kRed));
    EXPECT_TRUE(isColor(*main.target->lastCapturedFrame(), 32, 18, kWhite));
    EXPECT_TRUE(isColor(*tap->latestFrame(), 400, 300, kWhite));
}

// First the composer and the surface preview yield nothing, then a staged preview that yields
// nothing is added: every place shows exact black, and the tap still gets a submission on each of
// the two ticks.
TEST_F(RenderEnginePrecedence, SourcesThatYieldNothingGiveBlack)
{
    auto tap = attachTap();
    engine().setLogicalCanvasSize(64, 36);
    auto main = attachOutput(64, 36);
    auto editor = attachOutput(32, 32);
    editor.surface->setShaderPreviewSource(std::make_shared<FakeShaderSource>(gfx::Color{1, 0, 0, 1}, true));
    m_spy.setYieldsNothing(true);
    storeSnapshot();

    tick();
    EXPECT_TRUE(isColor(*main.target->lastCapturedFrame(), 10, 10, kBlack, 0));
    EXPECT_TRUE(isColor(*editor.target->lastCapturedFrame(), 10, 10, kBlack, 0));
    EXPECT_TRUE(isColor(*tap->latestFrame(), 10, 10, kBlack, 0));

    engine().setStagedShaderPreviewSource(std::make_shared<FakeShaderSource>(gfx::Color{1, 0, 0, 1}, true));
    tick();
    EXPECT_TRUE(isColor(*main.target->lastCapturedFrame(), 10, 10, kBlack, 0));
    EXPECT_TRUE(isColor(*tap->latestFrame(), 10, 10, kBlack, 0));
    EXPECT_EQ(tap->submissionCount(), 2u);
}

using RenderEngineSurfaces = EngineFixture;

// A surface with no target is skipped: the tick leaves its cached size at 0 × 0 and delivers no
// frame; once a target is attached and sized, the next tick presents to it.
TEST_F(RenderEngineSurfaces, ASurfaceWithoutTargetIsSkippedUntilItGetsOne)
{
    auto surface = std::make_shared<rendering::MetalOutputSurface>();
    engine().attachOutputSurface(surface);
    storeSnapshot();
    tick();
    EXPECT_EQ(surface->cachedDrawableSize(), (DrawableSize{0, 0}));
    EXPECT_EQ(stats().framesDelivered, 0u);

    auto target = std::make_shared<rendering::OffscreenSurfaceTarget>();
    surface->attach(target);
    surface->syncDrawableSize({80, 0});
    // A zero height reaches the target as 1, so 80 × 0 becomes 80 × 1.
    EXPECT_EQ(target->drawableSize(), (DrawableSize{80, 1}));
    tick();
    EXPECT_EQ(target->presentCount(), 1);
}

TEST_F(RenderEngineSurfaces, AttachingATargetAfterConfigureAppliesTheDeviceAndTheCachedSize)
{
    auto surface = std::make_shared<rendering::MetalOutputSurface>();
    engine().attachOutputSurface(surface);
    // An empty task run synchronously on the engine queue returns only after the work queued
    // before it, so the device exists for the checks below.
    engine().queue().sync([] {});
    ASSERT_TRUE(engine().metalDevice());
    EXPECT_EQ(surface->configuredDevice(), engine().metalDevice());

    auto unsized = std::make_shared<rendering::OffscreenSurfaceTarget>(DrawableSize{10, 10});
    // With a 0 × 0 cached size the target keeps its own 10 × 10 but still gets the engine's
    // device.
    surface->attach(unsized);
    EXPECT_EQ(unsized->device(), engine().metalDevice());
    EXPECT_EQ(unsized->drawableSize(), (DrawableSize{10, 10})) << "a 0 x 0 cached size leaves the target alone";

    surface->setCachedDrawableSize({320, 200});
    auto sized = std::make_shared<rendering::OffscreenSurfaceTarget>(DrawableSize{10, 10});
    surface->attach(sized);
    EXPECT_EQ(sized->device(), engine().metalDevice());
    EXPECT_EQ(sized->drawableSize(), (DrawableSize{320, 200}));
}

TEST_F(RenderEngineSurfaces, DetachingAnotherTargetKeepsTheAttachedOne)
{
    auto output = attachOutput(16, 16);
    auto other = std::make_shared<rendering::OffscreenSurfaceTarget>();
    output.surface->detach(other);
    EXPECT_EQ(output.surface->target(), output.target);
    // Detaching null clears whatever target is attached, unlike detaching a different target
    // above.
    output.surface->detach(nullptr);
    EXPECT_EQ(output.surface->target(), nullptr);
}

TEST_F(RenderEngineSurfaces, ReleasedAndDetachedSurfacesLeaveTheEngine)
{
    auto released = attachOutput(16, 16, false);
    auto detached = attachOutput(16, 16);
    auto kept = attachOutput(16, 16);
    attachOutput(16, 16);  // the same surface twice keeps one entry:
    engine().attachOutputSurface(kept.surface);
    // Four outputs were attached; attaching kept's surface a second time adds no entry.
    EXPECT_EQ(stats().registeredSurfaces, 4);

    released.surface.reset();
    engine().detachOutputSurface(detached.surface);
    engine().detachOutputSurface(std::make_shared<rendering::MetalOutputSurface>());
    // By the end of the tick the released surface and the detached one are gone; detaching a
    // surface that was never attached changes nothing, which leaves kept and the unnamed output.
    tick();
    EXPECT_EQ(stats().registeredSurfaces, 2);

    // Detaching null removes every registered surface.
    engine().detachOutputSurface(nullptr);
    EXPECT_EQ(stats().registeredSurfaces, 0);
}

TEST_F(RenderEngineSurfaces, ASurfaceThatCannotPresentIsNotLive)
{
    // While the only target cannot present, no tick composes or records a tick time: three ticks
    // leave the composer uncalled.
    auto output = attachOutput(16, 16);
    output.target->setPresentable(false);
    storeSnapshot();
    tick(3);
    EXPECT_EQ(m_spy.callCount(), 0u);
    EXPECT_FALSE(stats().lastTickTime.has_value());

    output.target->setPresentable(true);
    tick();
    EXPECT_EQ(output.target->presentCount(), 1);
}

TEST_F(RenderEngineSurfaces, UnusableDrawableSizesSkipTheirSurfaceOnly)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    // Each size is unusable in one way: zero width, a height under one pixel, a negative width, a
    // NaN width, an infinite height.
    const DrawableSize bad[] = {{0, 10}, {10, 0.5}, {-5, 10}, {nan, 10}, {10, inf}};
    std::vector<Output> skipped;
    for (const DrawableSize& size : bad)
        skipped.push_back(attachOutput(size.width, size.height));
    auto fine = attachOutput(16, 16);
    storeSnapshot();
    tick(2);
    for (std::size_t i = 0; i < skipped.size(); ++i)
        EXPECT_EQ(skipped[i].target->presentCount(), 0) << i;
    // Each bad surface is skipped on its own; the usable one presents on both ticks.
    EXPECT_EQ(fine.target->presentCount(), 2);
}

TEST_F(RenderEngineSurfaces, ATooLargeFramebufferSkipsTheSurfaceAndLogsOncePerSize)
{
    LogCapture capture;
    // A 100000-pixel width is too large a framebuffer: over three ticks it never presents while
    // the other surface does every time, and only one RenderEngine log line appears.
    auto output = attachOutput(100000, 10);
    auto fine = attachOutput(16, 16);
    storeSnapshot();
    tick(3);
    EXPECT_EQ(output.target->presentCount(), 0);
    EXPECT_EQ(fine.target->presentCount(), 3);
    EXPECT_EQ(capture.linesOf("RenderEngine").size(), 1u);
}

TEST_F(RenderEngineSurfaces, TheOverlayShowsAtTheTopLeftOfItsSurfaceOnly)
{
    auto tap = attachTap();
    engine().setLogicalCanvasSize(200, 100);
    auto withOverlay = attachOutput(200, 100);
    auto without = attachOutput(200, 100);
    // A 20 × 10 buffer of opaque green; each pixel's bytes are written as B, G, R, A.
    auto green = PixelBuffer::make(PixelFormat::bgra8, 20, 10);
    ASSERT_TRUE(green);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x) {
            std::uint8_t* px = green->row(y) + 4 * x;
            px[0] = 0, px[1] = 255, px[2] = 0, px[3] = 255;
        }
    // Placed at (5, 3) from the top left, it covers columns 5–24 and rows 3–12; the pixels just
    // outside those edges must stay white.
    withOverlay.surface->setOverlay(rendering::SurfaceOverlay{std::move(*green).publish(), 5, 3});
    storeSnapshot();

    tick();
    const auto& frame = *withOverlay.target->lastCapturedFrame();
    EXPECT_TRUE(isColor(frame, 5, 3, kGreen));
    EXPECT_TRUE(isColor(frame, 24, 12, kGreen));
    EXPECT_TRUE(isColor(frame, 4, 3, kWhite));
    EXPECT_TRUE(isColor(frame, 25, 12, kWhite));
    EXPECT_TRUE(isColor(frame, 10, 13, kWhite));
    // The overlay belongs to one surface only: the other output and the tap show plain white.
    EXPECT_TRUE(isColor(*without.target->lastCapturedFrame(), 10, 5, kWhite));
    EXPECT_TRUE(isColor(*tap->latestFrame(), 10, 5, kWhite));
}

}  // namespace
}  // namespace kel::test
