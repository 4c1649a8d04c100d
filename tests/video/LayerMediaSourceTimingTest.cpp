/*
 * Checks that a LayerMediaSource driven by SourceDriver's manual clock shows the frame the
 * playback clock calls for: at several rates, after pauses and invalid rates, across a rate
 * change, with a rate set before any file, for a clip with B-frames, and when the source path is
 * kept, changed or cleared. The count clips carry their frame number as a grey level, so
 * frameNumber(greyStep) turns a frame back into its index, while the B-frame clip carries it as
 * luma. Each test moves the clock with goTo() and reads the frame through currentFrame() or
 * frameNumber().
 */
#include "VideoFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using kel::test::SourceDriver;
using kel::test::VideoFixtures;

namespace {

// count60's frame at step k (k/30 s) for a rate, with the due tolerance.
int expectedFrame(double rate, int step)
{
    // Frame floor(rate·step + 0.015): 0.015 is the due tolerance, and 1e-9 keeps a product that
    // should be whole but lands just below it in floating point from losing a frame. At rate
    // 1.0078125 and step 29: 29.2266 + 0.015 floors to 29; at rate 0.5 and step 3: 1.5 + 0.015
    // floors to 1.
    return static_cast<int>(std::floor(rate * step + 0.015 + 1e-9));
}

}  // namespace

TEST(LayerMediaSourceTimingTest, FramesFollowTheClockAtEachRate)
{
    // 1.0078125 is exact in a float and over 30 steps stays less than one frame ahead of rate 1
    // (29.23 at step 29), so it checks that a small speed-up does not pull a frame in early.
    const std::vector<float> rates = {1.0f, 2.0f, 0.5f, 1.0078125f};
    for (const float rate : rates) {
        // A fresh driver per rate, so each rate starts at step 0 with a new clock and source.
        SourceDriver driver;
        // The rate is set before the file; the next load plays at it.
        driver.source().setPlayback(rate, false);
        driver.source().setSource(VideoFixtures::get().count60.string());
        for (int step = 0; step < 30; ++step) {
            driver.goTo(step);
            ASSERT_EQ(driver.frameNumber(4), expectedFrame(rate, step)) << "rate " << rate << " step " << step;
        }
        // Stepping one tick at a time, no decoded frame should ever come too late to show.
        EXPECT_EQ(driver.source().statistics().framesDroppedLate, 0u) << "rate " << rate;
    }
}

TEST(LayerMediaSourceTimingTest, RateZeroAndInvalidRatesPause)
{
    struct Case {
        std::string name;
        float rate;
    };
    // Each case plays to step 10 and then sets the rate; every invalid rate must act as a rate of
    // 0.
    const std::vector<Case> cases = {
        {"zero", 0.0f},
        {"negative", -1.0f},
        {"NaN", std::numeric_limits<float>::quiet_NaN()},
        {"infinite", std::numeric_limits<float>::infinity()},
    };
    for (const auto& c : cases) {
        SourceDriver driver;
        driver.source().setPlayback(1.0f, false);
        driver.source().setSource(VideoFixtures::get().count60.string());
        // Step 0 first, so the file loads and anchors at kStart before the jump to step 10.
        driver.goTo(0);
        driver.goTo(10);
        ASSERT_EQ(driver.frameNumber(4), 10) << c.name;
        // The new rate may be anchored at step 10 or 11, depending on when the control queue runs
        // it, hence the 10–11 window below.
        driver.source().setPlayback(c.rate, false);
        driver.goTo(11);
        const int frozen = driver.frameNumber(4);
        EXPECT_GE(frozen, 10) << c.name;
        EXPECT_LE(frozen, 11) << c.name;
        // 29 steps later neither the picture nor the item time may have moved.
        driver.goTo(40);
        EXPECT_EQ(driver.frameNumber(4), frozen) << c.name << ": the picture must stay";
        // Equal item times at step 40 and at step 50's host time show the clock no longer advances
        // with host time.
        EXPECT_EQ(driver.source().itemTime(driver.now()), driver.source().itemTime(SourceDriver::hostAt(50)))
            << c.name << ": the item time is frozen";
    }
}

TEST(LayerMediaSourceTimingTest, RateChangeContinuesFromTheCurrentFrame)
{
    SourceDriver driver;
    driver.source().setPlayback(1.0f, false);
    driver.source().setSource(VideoFixtures::get().count60.string());
    for (int step = 0; step <= 10; ++step)
        driver.goTo(step);
    // An empty task on the control queue, waited for by settle(), so everything queued up to step
    // 10 has run before the rate change is issued.
    driver.source().postToControlQueueForTesting([] {});
    driver.settle();
    driver.source().setPlayback(2.0f, false);
    driver.settle();
    ASSERT_EQ(driver.frameNumber(4), 10);
    for (int step = 11; step <= 20; ++step) {
        driver.goTo(step);
        // Rate 2 anchored at frame 10: step 15 gives 10 + 2·5 = 20.
        EXPECT_EQ(driver.frameNumber(4), 10 + 2 * (step - 10)) << "step " << step;
    }
}

TEST(LayerMediaSourceTimingTest, RateSetBeforeAnySourceIsUsedByTheNextFile)
{
    SourceDriver driver;
    // The rate is stored while no source is loaded and must carry over to the file set next.
    driver.source().setPlayback(1.5f, true);
    driver.settle();
    driver.source().setSource(VideoFixtures::get().count60.string());
    driver.goTo(0);
    EXPECT_EQ(driver.frameNumber(4), 0);
    driver.goTo(10);
    // Step 10 is 1/3 s; at rate 1.5 that is 0.5 s of item time, frame 15 of the 30 fps clip.
    EXPECT_EQ(driver.frameNumber(4), 15);
}

TEST(LayerMediaSourceTimingTest, BFramesComeOutInPresentationOrderWithoutSkips)
{
    SourceDriver driver;
    driver.source().setPlayback(1.0f, false);
    driver.source().setSource(VideoFixtures::get().bframes.string());
    for (int step = 0; step < 60; ++step) {
        driver.goTo(step);
        const auto frame = driver.source().currentFrame(driver.now());
        ASSERT_TRUE(frame) << "step " << step;
        // Luma 16 + 3·i in video range comes back as grey 255·3i/219.
        const int grey = frame->pixels->row(18)[1];
        // Inverts the mapping: frame 10 has luma 46, grey 255·30/219 ≈ 35, and 35·219/255/3 ≈ 10.0
        // rounds back to 10.
        const int index = static_cast<int>(std::lround(grey * 219.0 / 255.0 / 3.0));
        // Index equal to step means frames come out in display order, none skipped or repeated,
        // although B-frames are decoded out of that order.
        EXPECT_EQ(index, step) << "grey " << grey;
        EXPECT_NEAR(frame->itemTime, step / 30.0, 1e-6);
    }
    EXPECT_EQ(driver.source().statistics().framesDroppedLate, 0u);
}

TEST(LayerMediaSourceTimingTest, SameHostTimeGivesTheSameFrameObjectTopRowFirst)
{
    SourceDriver driver;
    driver.source().setPlayback(1.0f, false);
    driver.source().setSource(VideoFixtures::get().count30.string());
    driver.goTo(0);
    driver.goTo(3);
    // Two reads at the same host time must return one frame object, not a second conversion.
    const auto first = driver.source().currentFrame(driver.now());
    const auto second = driver.source().currentFrame(driver.now());
    ASSERT_TRUE(first);
    EXPECT_EQ(first.get(), second.get());
    // Read through the VideoFrameSource base, the way the compositor sees the source.
    kel::rendering::VideoFrameSource& asCompositorSees = driver.source();
    EXPECT_EQ(asCompositorSees.framePixels(driver.now()).get(), first->pixels.get())
        << "the compositor gets the pixels of the same frame";
    // Pixels are BGRA: bytes 0, 1, 2 of row 0 are blue, green, red.
    const std::uint8_t* top = first->pixels->row(0);
    EXPECT_EQ(top[0], 0);
    EXPECT_EQ(top[1], 0);
    EXPECT_EQ(top[2], 255) << "the top row is red";
    // Row 17 is the last of 18; at step 3 count30 shows frame 3, whose grey is 3·8 = 24.
    EXPECT_EQ(first->pixels->row(17)[2], 3 * 8) << "the bottom row is grey";
}

TEST(LayerMediaSourceTimingTest, LateFramesAreDecodedButNotConverted)
{
    SourceDriver driver;
    driver.source().setPlayback(1.0f, false);
    driver.source().setSource(VideoFixtures::get().count60.string());
    driver.goTo(0);
    ASSERT_EQ(driver.frameNumber(4), 0);
    driver.goTo(57);  // 1.9 s in one step
    EXPECT_EQ(driver.frameNumber(4), 57);
    const auto stats = driver.source().statistics();
    // All 60 frames of the clip count as decoded by this point.
    EXPECT_EQ(stats.framesDecoded, 60u);
    EXPECT_GT(stats.framesDroppedLate, 40u);
    // Each decoded frame is either converted or dropped as late, never both.
    EXPECT_EQ(stats.framesConverted + stats.framesDroppedLate, stats.framesDecoded);
}

TEST(LayerMediaSourceTimingTest, SamePathKeepsPlayingNoneClearsNewPathStartsAtZero)
{
    SourceDriver driver;
    const auto count30 = VideoFixtures::get().count30.string();
    driver.source().setPlayback(1.0f, false);
    driver.source().setSource(count30);
    for (int step = 0; step <= 10; ++step)
        driver.goTo(step);
    // count30 has grey 8·i, hence greyStep 8.
    ASSERT_EQ(driver.frameNumber(8), 10);

    // Setting the path already playing must not reopen the file.
    driver.source().setSource(count30);
    driver.goTo(11);
    EXPECT_EQ(driver.frameNumber(8), 11) << "same path: position and rate kept";
    EXPECT_EQ(driver.source().statistics().itemsOpened, 1u);

    driver.goTo(12);
    // Set while the clock is at step 12 and anchored there, so frame 0 shows now and frame 2 at
    // step 14.
    driver.source().setSource(VideoFixtures::get().count60.string());
    driver.settle();
    EXPECT_EQ(driver.frameNumber(4), 0) << "a new path starts at frame 0";
    driver.goTo(14);
    EXPECT_EQ(driver.frameNumber(4), 2);

    // With no path the source shows nothing and has no item time.
    driver.source().setSource(std::nullopt);
    driver.goTo(15);
    EXPECT_EQ(driver.source().currentFrame(driver.now()), nullptr);
    EXPECT_EQ(driver.source().itemTime(driver.now()), std::nullopt);
}
