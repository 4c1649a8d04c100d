#include "EngineFixture.h"

namespace kel::test {
namespace {

using rendering::RenderStateSnapshot;

using RenderEngineTap = EngineFixture;

TEST_F(RenderEngineTap, AtTierLowTheCanvasIsComposedSmallAndTheTapStillGetsTheFullSize)
{
    m_stopwatch = slowStopwatch();
    m_spy.setPicture(redTopBlueBottom);
    auto tap = attachTap();
    RenderStateSnapshot snapshot;
    snapshot.hasDynamicVideo = true;
    storeSnapshot(snapshot);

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
    EXPECT_EQ(frame->bytesPerRow() % 64, 0u);
    // Row 0 is the top of the canvas. Upscaling from 960 × 540 blends the
    // outermost pixels with the transparent border, so they are checked for
    // hue; the rows further in are exact.
    const auto top = pixel(*frame, 960, 0);
    EXPECT_GE(top[0], 180);
    EXPECT_EQ(top[1], 0);
    EXPECT_EQ(top[2], 0);
    EXPECT_TRUE(isColor(*frame, 960, 2, kRed));
    EXPECT_TRUE(isColor(*frame, 1917, 537, kRed));
    EXPECT_TRUE(isColor(*frame, 2, 542, kBlue));
    EXPECT_TRUE(isColor(*frame, 960, 1077, kBlue));
    EXPECT_EQ(pixel(*frame, 960, 0)[3], 255);
}

TEST_F(RenderEngineTap, ANonAcceptingTapGetsNoBufferTakenOrRendered)
{
    auto tap = attachTap();
    tap->setAccepting(false);
    attachOutput(16, 16);
    storeSnapshot();
    tick(2);
    const auto s = stats();
    EXPECT_EQ(tap->submissionCount(), 0u);
    EXPECT_EQ(s.tapFramesSubmitted, 0u);
    EXPECT_EQ(s.tapFramesSkipped, 0u);
    EXPECT_FALSE(s.hasTapPool);
}

TEST_F(RenderEngineTap, DetachingAnotherTapKeepsTheTapAndItsPoolAndNullClearsBoth)
{
    auto tap = attachTap();
    storeSnapshot();
    tick();
    ASSERT_TRUE(stats().hasTapPool);

    engine().detachFrameTap(std::make_shared<RecordingFrameTap>());
    tick();
    auto s = stats();
    EXPECT_TRUE(s.hasFrameTap);
    EXPECT_TRUE(s.hasTapPool);
    EXPECT_EQ(tap->submissionCount(), 2u);

    engine().detachFrameTap(nullptr);
    s = stats();
    EXPECT_FALSE(s.hasFrameTap);
    EXPECT_FALSE(s.hasTapPool);
    EXPECT_EQ(s.tapPoolWidth, 0);
    EXPECT_EQ(s.tapPoolHeight, 0);

    auto again = attachTap();
    tick();
    engine().detachFrameTap(again);
    EXPECT_FALSE(stats().hasFrameTap);
    EXPECT_EQ(again->submissionCount(), 1u);
}

TEST_F(RenderEngineTap, WithFourBuffersHeldTheNextFrameIsSkippedUntilOneIsReleased)
{
    auto tap = attachTap(10);
    storeSnapshot();
    tick(4);
    EXPECT_EQ(tap->submissionCount(), 4u);

    tick(2);
    auto s = stats();
    EXPECT_EQ(tap->submissionCount(), 4u);
    EXPECT_EQ(s.tapFramesSkipped, 2u);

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

    std::weak_ptr<const PixelBuffer> held = tap->latestFrame();
    tap.reset();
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
    auto output = attachOutput(36, 36);
    storeSnapshot();
    tick();
    EXPECT_TRUE(isColor(*output.target->lastCapturedFrame(), 18, 0, kBlack, 0));
    EXPECT_TRUE(isColor(*tap->latestFrame(), 32, 0, kRed));
    EXPECT_TRUE(isColor(*tap->latestFrame(), 32, 35, kBlue));
}

}  // namespace
}  // namespace kel::test
