/*
 * Exercises the engine's frame tap, which receives a copy of the composed canvas at the logical
 * canvas size, whatever the scale tier or output mapping. Each test attaches a tap through the
 * fixture, stores a snapshot, ticks, and then reads the tap's submissions, its latest frame, or
 * the engine stats. The tests cover five things: how many passes a tap costs, the frame size and
 * pixels at each tier, when the engine skips or takes tap buffers, how the tap pool lives and dies
 * with the tap, and how canvas size changes reach the buffers.
 */
#include "EngineFixture.h"

namespace kel::test {
namespace {

using rendering::RenderScaleTier;
using rendering::RenderStateSnapshot;

using RenderEngineTap = EngineFixture;

TEST_F(RenderEngineTap, AtTheCanvasSizeTheTapCopiesTheCanvasOutWithoutAPassAndShowsItOverBlack)
{
    // Held at full tier the canvas is composed at 1920x1080, so the tap frame can be the canvas
    // itself and no extra pass is counted.
    m_heldScaleTier = RenderScaleTier::full;
    // Opaque red over the top half, half-transparent green below it.
    m_spy.setPicture([](double width, double height) {
        return solid({1, 0, 0, 1}, width, height)
            .cropped({0, height / 2, width, height / 2})
            .sourceOver(solid({0, 0.5, 0, 0.5}, width, height / 2));
    });
    auto tap = attachTap();
    RenderStateSnapshot snapshot;
    snapshot.hasDynamicVideo = true;
    storeSnapshot(snapshot);
    // The first tick builds pools and programs, so the counters taken after it measure a
    // steady-state tick only.
    tick();
    const auto before = stats();

    tick();

    const auto after = stats();
    EXPECT_EQ(after.compositions - before.compositions, 1u);
    EXPECT_EQ(after.tapFramesSubmitted - before.tapFramesSubmitted, 1u);
    EXPECT_EQ(after.glPasses - before.glPasses, 1u) << "the composition's pass only";
    const auto frame = tap->latestFrame();
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->width(), 1920);
    ASSERT_EQ(frame->height(), 1080);
    // Row 539 is the last row of the upper half (1080 / 2 = 540), so these rows check that red
    // fills the half right up to the boundary.
    for (const int y : {0, 539}) {
        EXPECT_EQ(pixel(*frame, 0, y), (std::array<int, 4>{255, 0, 0, 255})) << y;
        EXPECT_EQ(pixel(*frame, 1919, y), (std::array<int, 4>{255, 0, 0, 255})) << y;
    }
    // The translucent green must arrive as green 128 within 1 with alpha 255: the tap frame is
    // flattened over black into opaque pixels.
    for (const int y : {540, 1079}) {
        EXPECT_TRUE(isColor(*frame, 0, y, {0, 128, 0}, 1)) << y;
        EXPECT_TRUE(isColor(*frame, 1919, y, {0, 128, 0}, 1)) << y;
        EXPECT_EQ(pixel(*frame, 960, y)[3], 255) << y;
    }
}

TEST_F(RenderEngineTap, AtTierLowTheCanvasIsComposedSmallAndTheTapStillGetsTheFullSize)
{
    // The slow stopwatch steps the tier down: the seventh composition is at 1440 wide (medium) and
    // the thirteenth at 960x540 (low).
    m_stopwatch = slowStopwatch();
    m_spy.setPicture(redTopBlueBottom);
    auto tap = attachTap();
    RenderStateSnapshot snapshot;
    snapshot.hasDynamicVideo = true;
    storeSnapshot(snapshot);

    // Dynamic video makes every tick compose, so 13 ticks give exactly 13 spy calls.
    tick(13);

    const auto calls = m_spy.calls();
    ASSERT_EQ(calls.size(), 13u);
    EXPECT_EQ(calls[6].width, 1440);
    EXPECT_EQ(calls[12].width, 960);
    EXPECT_EQ(calls[12].height, 540);
    const auto frame = tap->latestFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->format(), PixelFormat::bgra8);
    EXPECT_EQ(frame->width(), 1920);
    EXPECT_EQ(frame->height(), 1080);
    // A row stride that is a multiple of 64 bytes is required even when the row is already 1920 *
    // 4 = 7680 bytes.
    EXPECT_EQ(frame->bytesPerRow() % 64, 0u);
    // Row 0 is the top of the canvas.
    EXPECT_TRUE(isColor(*frame, 960, 0, kRed));
    // Rows 537 and 542 sit next to the boundary at 540 after a 2x upscale from 540 rows, so they
    // check that scaling keeps the halves sharp at the edge.
    EXPECT_TRUE(isColor(*frame, 960, 2, kRed));
    EXPECT_TRUE(isColor(*frame, 1917, 537, kRed));
    EXPECT_TRUE(isColor(*frame, 2, 542, kBlue));
    EXPECT_TRUE(isColor(*frame, 960, 1077, kBlue));
    EXPECT_EQ(pixel(*frame, 960, 0)[3], 255);
}

TEST_F(RenderEngineTap, AUniformCanvasScaledUpFromTierLowKeepsItsColourToTheFrameEdges)
{
    // At low tier the canvas is 960 wide and is scaled up 2x into the tap frame. The full ring of
    // edge pixels checks that sampling at the border pulls in nothing from outside the canvas.
    m_heldScaleTier = RenderScaleTier::low;
    m_spy.setPicture([](double w, double h) { return solid({1, 0.8, 0.2, 1}, w, h); });
    auto tap = attachTap();
    storeSnapshot();
    tick();

    ASSERT_EQ(m_spy.calls().at(0).width, 960);
    const auto frame = tap->latestFrame();
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->width(), 1920);
    ASSERT_EQ(frame->height(), 1080);
    // 1, 0.8, 0.2 times 255 gives 255, 204, 51.
    constexpr std::array<int, 3> kGold{255, 204, 51};
    for (int x = 0; x < 1920; ++x) {
        ASSERT_TRUE(isColor(*frame, x, 0, kGold, 1)) << "row 0, x " << x;
        ASSERT_TRUE(isColor(*frame, x, 1079, kGold, 1)) << "last row, x " << x;
    }
    for (int y = 0; y < 1080; ++y) {
        ASSERT_TRUE(isColor(*frame, 0, y, kGold, 1)) << "column 0, y " << y;
        ASSERT_TRUE(isColor(*frame, 1919, y, kGold, 1)) << "last column, y " << y;
    }
}

TEST_F(RenderEngineTap, ANonAcceptingTapGetsNoBufferTakenOrRendered)
{
    auto tap = attachTap();
    tap->setAccepting(false);
    // The output keeps the engine ticking, so any tap work would show in the counters.
    attachOutput(16, 16);
    storeSnapshot();
    tick(2);
    const auto s = stats();
    EXPECT_EQ(tap->submissionCount(), 0u);
    EXPECT_EQ(s.tapFramesSubmitted, 0u);
    // A skip is not counted either: a tap that is not accepting is never asked for a buffer,
    // whereas a full pool does produce a skip.
    EXPECT_EQ(s.tapFramesSkipped, 0u);
    EXPECT_FALSE(s.hasTapPool);
}

TEST_F(RenderEngineTap, DetachingAnotherTapKeepsTheTapAndItsPoolAndNullClearsBoth)
{
    auto tap = attachTap();
    storeSnapshot();
    tick();
    ASSERT_TRUE(stats().hasTapPool);

    // Detaching a tap other than the attached one is ignored, so the second tick still reaches the
    // first tap (two submissions).
    engine().detachFrameTap(std::make_shared<RecordingFrameTap>());
    tick();
    auto s = stats();
    EXPECT_TRUE(s.hasFrameTap);
    EXPECT_TRUE(s.hasTapPool);
    EXPECT_EQ(tap->submissionCount(), 2u);

    // A null pointer detaches whatever tap is attached, frees its pool and resets the pool size to
    // zero.
    engine().detachFrameTap(nullptr);
    s = stats();
    EXPECT_FALSE(s.hasFrameTap);
    EXPECT_FALSE(s.hasTapPool);
    EXPECT_EQ(s.tapPoolWidth, 0);
    EXPECT_EQ(s.tapPoolHeight, 0);

    auto again = attachTap();
    tick();
    // Detaching with the attached tap itself also removes it, after the single submission of the
    // tick before.
    engine().detachFrameTap(again);
    EXPECT_FALSE(stats().hasFrameTap);
    EXPECT_EQ(again->submissionCount(), 1u);
}

TEST_F(RenderEngineTap, WithFourBuffersHeldTheNextFrameIsSkippedUntilOneIsReleased)
{
    auto tap = attachTap(10);
    storeSnapshot();
    // After four ticks the tap holds four frames and the pool has none free.
    tick(4);
    EXPECT_EQ(tap->submissionCount(), 4u);

    // A tick with no free buffer skips the tap and counts the skip instead of waiting.
    tick(2);
    auto s = stats();
    EXPECT_EQ(tap->submissionCount(), 4u);
    EXPECT_EQ(s.tapFramesSkipped, 2u);

    // Releasing one held frame frees a buffer, so the next tick submits again and the skip count
    // stays at 2.
    tap->releaseOldest(1);
    tick();
    s = stats();
    EXPECT_EQ(tap->submissionCount(), 5u);
    EXPECT_EQ(s.tapFramesSubmitted, 5u);
    EXPECT_EQ(s.tapFramesSkipped, 2u);
}

TEST_F(RenderEngineTap, AReleasedTapLosesItsPoolAndANewTapGetsANewOne)
{
    auto tap = attachTap(4);
    attachOutput(16, 16);
    storeSnapshot();
    tick();
    ASSERT_TRUE(stats().hasTapPool);

    // The weak pointer watches the last frame; once the tap is gone it must expire, so the
    // engine's pool keeps no reference to it.
    std::weak_ptr<const PixelBuffer> held = tap->latestFrame();
    tap.reset();
    // hasFrameTap turns false without any detach call: the engine's hold on the tap does not keep
    // it alive.
    tick();
    auto s = stats();
    EXPECT_FALSE(s.hasFrameTap);
    EXPECT_FALSE(s.hasTapPool);
    EXPECT_TRUE(held.expired());

    auto next = attachTap();
    tick();
    EXPECT_TRUE(stats().hasTapPool);
    EXPECT_EQ(next->submissionCount(), 1u);
}

TEST_F(RenderEngineTap, ACanvasSizeChangeGivesBuffersOfTheNewSize)
{
    auto tap = attachTap();
    storeSnapshot();
    tick();
    engine().setLogicalCanvasSize(1280, 720);
    tick();
    // Fractional sizes are rounded to the nearest pixel for tap buffers: 641.4 x 359.6 gives 641 x
    // 360.
    engine().setLogicalCanvasSize(641.4, 359.6);
    tick();
    const auto submissions = tap->submissions();
    ASSERT_EQ(submissions.size(), 3u);
    EXPECT_EQ(submissions[0].width, 1920);
    EXPECT_EQ(submissions[1].width, 1280);
    EXPECT_EQ(submissions[1].height, 720);
    EXPECT_EQ(submissions[2].width, 641);
    EXPECT_EQ(submissions[2].height, 360);
    const auto s = stats();
    EXPECT_EQ(s.tapPoolWidth, 641);
    EXPECT_EQ(s.tapPoolHeight, 360);
}

TEST_F(RenderEngineTap, NoSnapshotGivesABlackFrameAtThirtyPerSecond)
{
    auto tap = attachTap();
    engine().setLogicalCanvasSize(64, 36);
    tick();
    const auto submissions = tap->submissions();
    ASSERT_EQ(submissions.size(), 1u);
    EXPECT_EQ(submissions[0].rateNumerator, 30);
    EXPECT_EQ(submissions[0].rateDenominator, 1);
    const auto frame = tap->latestFrame();
    // The corners and the centre of the 64x36 canvas must all be opaque black.
    for (int y : {0, 17, 35})
        for (int x : {0, 31, 63}) {
            EXPECT_TRUE(isColor(*frame, x, y, kBlack, 0));
            EXPECT_EQ(pixel(*frame, x, y)[3], 255);
        }
}

TEST_F(RenderEngineTap, TheTapFrameIsTheCanvasWithoutTheSurfaceMapping)
{
    auto tap = attachTap();
    m_spy.setPicture(redTopBlueBottom);
    engine().setLogicalCanvasSize(64, 36);
    engine().setScalingMode(rendering::OutputScalingMode::fit);
    // Fitting a 64x36 canvas into a 36x36 drawable leaves a picture 20.25 rows high, so row 0 of
    // the output is a black bar. The tap frame still shows the whole canvas, red at the top and
    // blue at the bottom.
    auto output = attachOutput(36, 36);
    storeSnapshot();
    tick();
    EXPECT_TRUE(isColor(*output.target->lastCapturedFrame(), 18, 0, kBlack, 0));
    EXPECT_TRUE(isColor(*tap->latestFrame(), 32, 0, kRed));
    EXPECT_TRUE(isColor(*tap->latestFrame(), 32, 35, kBlue));
}

}  // namespace
}  // namespace kel::test
