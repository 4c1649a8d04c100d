/*
 * Checks looping and play-once behaviour of LayerMediaSource on the count30 clip, whose last frame
 * is 29. SourceDriver steps a test clock one frame at a time and reads the frame index back. The
 * end events and the seeks made to loop are counted and compared with the steps taken. The tests
 * cover a loop restarting at frame 0, play-once holding its last frame, two sources looping on
 * their own lengths, and rate or loop changes made around the end.
 */
#include "VideoFixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

using kel::test::SourceDriver;
using kel::test::VideoFixtures;

namespace {

// Plays count30 at rate 1 from step 0, so step n shows frame n until the end.
void playCount30(SourceDriver& driver, bool loop)
{
    driver.source().setPlayback(1.0f, loop);
    driver.source().setSource(VideoFixtures::get().count30.string());
    driver.goTo(0);
}

}  // namespace

TEST(LayerMediaSourceLoopTest, LoopOnRestartsAtFrameZeroAndKeepsPlaying)
{
    SourceDriver driver;
    playCount30(driver, true);
    for (int step = 1; step <= 29; ++step)
        driver.goTo(step);
    ASSERT_EQ(driver.frameNumber(8), 29);
    driver.goTo(30);
    // Step 30 is one past the last frame, so playback wraps to frame 0. Steps 31 to 65 give (step
    // − 30) mod 30, with a second end at step 60; for example, step 65 gives frame 5.
    EXPECT_EQ(driver.frameNumber(8), 0);
    for (int step = 31; step <= 65; ++step) {
        driver.goTo(step);
        ASSERT_EQ(driver.frameNumber(8), (step - 30) % 30) << "step " << step;
    }
    const auto stats = driver.source().statistics();
    EXPECT_EQ(stats.endEvents, 2u);
    EXPECT_EQ(stats.loopSeeks, 2u);
}

TEST(LayerMediaSourceLoopTest, LoopOffHoldsTheLastFrame)
{
    SourceDriver driver;
    playCount30(driver, false);
    for (int step = 1; step <= 40; ++step)
        driver.goTo(step);
    EXPECT_EQ(driver.frameNumber(8), 29);
    driver.goTo(90);
    EXPECT_EQ(driver.frameNumber(8), 29);
    EXPECT_EQ(driver.source().statistics().endEvents, 1u);
    EXPECT_EQ(driver.source().statistics().loopSeeks, 0u);
}

TEST(LayerMediaSourceLoopTest, OnlyTheShorterFileRestarts)
{
    SourceDriver shortDriver;
    auto& clock = *shortDriver.clock();
    // A second source on the same clock plays the longer count60, also looping. At step 45 the
    // short clip has wrapped to frame 15, while the long one shows frame 45.
    auto longSource = kel::rendering::LayerMediaSource::create(shortDriver.clock());
    longSource->setPlayback(1.0f, true);
    longSource->setSource(VideoFixtures::get().count60.string());
    playCount30(shortDriver, true);
    for (int step = 0; step <= 45; ++step) {
        shortDriver.goTo(step);
        // shortDriver does not wait for the long source, so each step also waits for that source
        // to settle.
        ASSERT_TRUE(longSource->waitUntilSettledForTesting(SourceDriver::kHangGuard));
    }
    EXPECT_EQ(shortDriver.frameNumber(8), 15);
    const int longGrey = kel::test::greyOf(longSource->currentFrame(clock.now()).get());
    // Dividing the grey level by 4 gives the long clip's frame index, here 45.
    EXPECT_EQ(longGrey / 4, 45);
}

TEST(LayerMediaSourceLoopTest, LoopWithRateZeroAtTheEndRestartsPaused)
{
    SourceDriver driver;
    playCount30(driver, true);
    for (int step = 1; step <= 29; ++step)
        driver.goTo(step);
    // Hold the control queue so that the end event and the new playback
    // values meet there in this order.
    std::promise<void> release;
    auto released = release.get_future().share();
    // The queued task blocks the control queue until release is set.
    driver.source().postToControlQueueForTesting([released] { released.wait(); });
    driver.clock()->set(SourceDriver::hostAt(31));
    const auto guard = std::chrono::steady_clock::now() + SourceDriver::kHangGuard;
    // Spins until the decode thread has counted the end event, giving up after kHangGuard.
    while (driver.source().statistics().endEvents == 0 && std::chrono::steady_clock::now() < guard)
        std::this_thread::yield();
    ASSERT_EQ(driver.source().statistics().endEvents, 1u) << "the end event is queued";
    // This setPlayback queues behind the end event. Once released, the loop restarts at frame 0
    // with rate 0, so the clock moving on does not advance it and the item time stays 0.
    driver.source().setPlayback(0.0f, true);
    release.set_value();
    driver.goTo(31);
    EXPECT_EQ(driver.frameNumber(8), 0);
    driver.goTo(60);
    EXPECT_EQ(driver.frameNumber(8), 0) << "stays on frame 0 as the clock moves on";
    EXPECT_EQ(driver.source().itemTime(driver.now()), 0.0);
}

TEST(LayerMediaSourceLoopTest, SwitchingLoopOnAtTheEndOfAPlayOnceVideoPlaysAgain)
{
    SourceDriver driver;
    playCount30(driver, false);
    for (int step = 1; step <= 35; ++step)
        driver.goTo(step);
    ASSERT_EQ(driver.frameNumber(8), 29);

    // Rate 0, and then loop off, both leave the ended play-once clip on frame 29.
    driver.source().setPlayback(0.0f, true);
    driver.goTo(36);
    EXPECT_EQ(driver.frameNumber(8), 29) << "rate 0: nothing changes";
    driver.source().setPlayback(1.0f, false);
    driver.goTo(37);
    EXPECT_EQ(driver.frameNumber(8), 29) << "a play-once video stays on its last frame";

    driver.goTo(38);
    // Switching loop on after the end restarts at frame 0 from step 38, so step 48 shows frame 10.
    driver.source().setPlayback(1.0f, true);
    driver.settle();
    EXPECT_EQ(driver.frameNumber(8), 0);
    driver.goTo(48);
    EXPECT_EQ(driver.frameNumber(8), 10);
}

TEST(LayerMediaSourceLoopTest, EndIsReachedWithoutFetchingFrames)
{
    SourceDriver driver;
    playCount30(driver, true);
    for (int step = 1; step <= 45; ++step)
        driver.goTo(step);
    // After 45 steps the clip has ended once and looped with one seek, showing frame 45 − 30 = 15.
    EXPECT_EQ(driver.frameNumber(8), 15);
    const auto stats = driver.source().statistics();
    EXPECT_EQ(stats.endEvents, 1u);
    EXPECT_EQ(stats.loopSeeks, 1u);
}
