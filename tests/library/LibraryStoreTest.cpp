/*
 * Checks the fixed table of 255 numbered slots: where they start, how numbers outside 1 to 255 are
 * ignored, how swaps and reassignments carry or drop a video's duration and frame rate, and which
 * slot numbers the change signal reports. A recorder collects every signalled number so a test can
 * compare the exact sequence. A separate table checks the label built from a frame rate and a
 * duration.
 */
#include "library/DurationLabel.h"
#include "library/LibraryStore.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using kel::library::durationLabel;
using kel::library::LibraryStore;
using kel::library::Thumbnail;
using kel::rendering::MediaAsset;

namespace {

// The result of fromImage is dereferenced without a check, so these tests assume that encoding an
// 8 by 6 image succeeds.
Thumbnail solidThumbnail(QRgb colour)
{
    QImage image(8, 6, QImage::Format_ARGB32_Premultiplied);
    image.fill(colour);
    return *Thumbnail::fromImage(image);
}

// Every slot compared field by field, thumbnails by their pixels.
bool sameSlots(const LibraryStore& a, const LibraryStore& b)
{
    // Dereferences slot(n) for every number from 1 to 255, which relies on each number in range
    // giving a non-null slot.
    for (int n = 1; n <= 255; ++n) {
        const auto& x = *a.slot(n);
        const auto& y = *b.slot(n);
        if (x.index != y.index || x.asset != y.asset || x.videoDuration != y.videoDuration ||
            x.videoFrameRate != y.videoFrameRate || x.thumbnail.has_value() != y.thumbnail.has_value() ||
            (x.thumbnail && x.thumbnail->image() != y.thumbnail->image()))
            return false;
    }
    return true;
}

// Subscribes in its constructor and appends each signalled slot number, in order, to changes.
struct ChangeRecorder {
    explicit ChangeRecorder(LibraryStore& store)
        : subscription(store.connectSlotChanged([this](int n) { changes.push_back(n); }))
    {
    }
    std::vector<int> changes;
    kel::Subscription subscription;
};

}  // namespace

TEST(LibraryStoreTest, StartsWith255EmptySlotsInOrder)
{
    LibraryStore store;
    ASSERT_EQ(store.slots().size(), 255u);
    for (int n = 1; n <= 255; ++n) {
        // slots() is zero-based while slot(n) is one-based, and slot(n) points at the same
        // element, not at a copy.
        const auto& slot = store.slots()[static_cast<std::size_t>(n - 1)];
        EXPECT_EQ(slot.index, n);
        EXPECT_EQ(store.slot(n), &slot);
        EXPECT_FALSE(slot.asset || slot.thumbnail || slot.videoDuration || slot.videoFrameRate);
    }
}

TEST(LibraryStoreTest, NumbersOutsideTheRangeChangeAndSignalNothing)
{
    LibraryStore store;
    store.setAsset(MediaAsset::video("/clips/a.mov"), solidThumbnail(0xffff0000), 7);
    store.setVideoInfo(7, 12.0, 25.0f);
    // A store built the same way, so that after the out-of-range calls any difference shows up in
    // sameSlots.
    LibraryStore reference;
    reference.setAsset(MediaAsset::video("/clips/a.mov"), solidThumbnail(0xffff0000), 7);
    reference.setVideoInfo(7, 12.0, 25.0f);

    ChangeRecorder recorder(store);
    // 0 and 256 sit just outside the range and -1 is negative. Each setter and either side of a
    // swap must ignore them.
    for (int n : {0, 256, -1}) {
        SCOPED_TRACE(n);
        EXPECT_FALSE(store.asset(n));
        EXPECT_EQ(store.slot(n), nullptr);
        store.setAsset(MediaAsset::image("/x.png"), solidThumbnail(0xff00ff00), n);
        store.setThumbnail(solidThumbnail(0xff0000ff), n);
        store.setVideoInfo(n, 3.0, 30.0f);
        store.swapSlots(7, n);
        store.swapSlots(n, 7);
    }
    // Swapping a slot with itself and with 300 must also change nothing and emit no signal.
    store.swapSlots(7, 7);
    store.swapSlots(7, 300);
    EXPECT_TRUE(recorder.changes.empty());
    EXPECT_TRUE(sameSlots(store, reference));
    EXPECT_FALSE(store.asset(8));
}

TEST(LibraryStoreTest, DurationTravelsWithItsAsset)
{
    LibraryStore store;
    ChangeRecorder recorder(store);
    const auto video = MediaAsset::video("/clips/a.mov");
    store.setAsset(video, solidThumbnail(0xffff0000), 7);
    store.setVideoInfo(7, 12.0, 25.0f);

    // The asset, thumbnail, duration and frame rate all move to slot 9 together, and slot 7,
    // swapped with an empty slot, ends up fully empty.
    store.swapSlots(7, 9);
    EXPECT_FALSE(store.asset(7));
    EXPECT_FALSE(store.slot(7)->thumbnail);
    EXPECT_FALSE(store.slot(7)->videoDuration);
    EXPECT_FALSE(store.slot(7)->videoFrameRate);
    EXPECT_EQ(store.asset(9), video);
    ASSERT_TRUE(store.slot(9)->thumbnail);
    EXPECT_EQ(store.slot(9)->thumbnail->image().pixel(0, 0), 0xffff0000u);
    EXPECT_EQ(store.slot(9)->videoDuration, 12.0);
    EXPECT_EQ(store.slot(9)->videoFrameRate, 25.0f);

    // The same video again (a thumbnail refresh) keeps the probe.
    store.setAsset(MediaAsset::video("/clips/a.mov"), std::nullopt, 9);
    EXPECT_EQ(store.slot(9)->videoDuration, 12.0);
    EXPECT_FALSE(store.slot(9)->thumbnail);

    // Another asset, or none, drops it.
    store.setAsset(MediaAsset::image("/stills/b.png"), std::nullopt, 9);
    EXPECT_FALSE(store.slot(9)->videoDuration);
    EXPECT_FALSE(store.slot(9)->videoFrameRate);
    store.setVideoInfo(9, 4.0, 30.0f);
    store.setAsset(std::nullopt, std::nullopt, 9);
    EXPECT_FALSE(store.slot(9)->videoDuration);

    store.setThumbnail(solidThumbnail(0xff00ff00), 3);
    // The trace is: setAsset and setVideoInfo on 7 give 7, 7; the swap signals both sides, 7 then
    // 9; the three setAsset calls and one setVideoInfo on 9 give four 9s; the thumbnail gives 3.
    EXPECT_EQ((recorder.changes), (std::vector<int>{7, 7, 7, 9, 9, 9, 9, 9, 3}));
}

TEST(DurationLabelTest, Table)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        float rate;
        double duration;
        const char* label;
    };
    // For example, 65.5 s at 30 fps is 1m 5s plus 0.5 × 30 = 15 frames. 59.999 s gives 29.97
    // frames, shown as 29, so frames are truncated. Units above the largest nonzero one are left
    // out, and zero frames are left out. NaN, infinite or negative durations show 0s. 1e300 s
    // shows exactly 1e9 seconds. An invalid rate drops the frame field. A rate of 1e30 gives 500
    // frames for half a second, as though the rate were capped at 1000.
    const Case cases[] = {
        {30, 5, "5s"},
        {30, 65.5, "1m 5s 15f"},
        {30, 3600, "1h 0m 0s"},
        {25, 0.2, "0s 5f"},
        {30, 59.999, "59s 29f"},
        {30, 7322.5, "2h 2m 2s 15f"},
        {30, nan, "0s"},
        {30, infinity, "0s"},
        {30, -infinity, "0s"},
        {30, -1, "0s"},
        {30, 1e300, "277777h 46m 40s"},
        {std::numeric_limits<float>::quiet_NaN(), 65.5, "1m 5s"},
        {std::numeric_limits<float>::infinity(), 65.5, "1m 5s"},
        {0, 65.5, "1m 5s"},
        {-30, 65.5, "1m 5s"},
        {1e30f, 0.5, "0s 500f"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.duration);
        EXPECT_EQ(durationLabel(c.rate, c.duration), c.label);
    }
}
