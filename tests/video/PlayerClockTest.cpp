/*
 * Tests PlayerClock, which turns a host time into an item time from an anchor set by start(),
 * setRate() and seek(), a rate, and an end time that setEndTime() makes known. The table cases
 * each give a fresh clock to a setUp callback and then read itemTime at one host time; a second
 * test checks atEnd before the end is known, at and before it, and after a seek back.
 */
#include "platform/video/PlayerClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using kel::video::PlayerClock;

namespace {

// One table row: setUp runs on a new clock, then itemTime(host) must equal expected.
struct ClockCase {
    std::string name;
    std::function<void(PlayerClock&)> setUp;
    double host;
    double expected;
};

}  // namespace

TEST(PlayerClockTest, ItemTimeFollowsAnchorRateAndEnd)
{
    // Worked numbers: started at host 10 with rate 1 and set to rate 2 at host 12, the item time
    // is 2 there and 2 + 2·1 = 4 at host 13; with rate 2 from host 10 and end 1.0, host 15 would
    // give 10 and is held at 1.0; paused at 11 and resumed at 20, host 21 gives 1 + 1 = 2.
    const std::vector<ClockCase> cases = {
        {"not started stays at 0", [](PlayerClock& c) { c.setRate(0, 1); }, 50.0, 0.0},
        {"start anchors 0 at the start host time", [](PlayerClock& c) { c.setRate(0, 1); c.start(10); }, 12.5, 2.5},
        {"rate set before start is used", [](PlayerClock& c) { c.setRate(0, 1.5); c.start(10); }, 12.0, 3.0},
        {"host time before the anchor gives the anchor", [](PlayerClock& c) { c.setRate(0, 1); c.start(10); }, 9.0, 0.0},
        {"rate change re-anchors", [](PlayerClock& c) { c.setRate(0, 1); c.start(10); c.setRate(12, 2); }, 13.0, 4.0},
        {"pause freezes", [](PlayerClock& c) { c.setRate(0, 1); c.start(10); c.setRate(11, 0); }, 30.0, 1.0},
        {"resume continues from the pause", [](PlayerClock& c) { c.setRate(0, 1); c.start(10); c.setRate(11, 0); c.setRate(20, 1); }, 21.0, 2.0},
        {"negative rate pauses", [](PlayerClock& c) { c.setRate(0, 1); c.start(10); c.setRate(11, -1); }, 30.0, 1.0},
        {"NaN rate pauses", [](PlayerClock& c) { c.setRate(0, 1); c.start(10); c.setRate(11, std::nan("")); }, 30.0, 1.0},
        {"infinite rate pauses", [](PlayerClock& c) { c.setRate(0, 1); c.start(10); c.setRate(11, std::numeric_limits<double>::infinity()); }, 30.0, 1.0},
        {"clamped at the end", [](PlayerClock& c) { c.setRate(0, 2); c.start(10); c.setEndTime(1.0); }, 15.0, 1.0},
        {"stays at the end after a rate change", [](PlayerClock& c) { c.setRate(0, 1); c.start(10); c.setEndTime(1.0); c.setRate(20, 2); }, 21.0, 1.0},
        {"seek re-anchors the item time", [](PlayerClock& c) { c.setRate(0, 1); c.start(10); c.setEndTime(1.0); c.seek(20, 0); }, 20.5, 0.5},
        {"seek while paused holds the new position", [](PlayerClock& c) { c.start(10); c.seek(20, 0.25); }, 40.0, 0.25},
    };
    for (const auto& testCase : cases) {
        // A fresh clock per case, so no anchor or rate carries from one row to the next.
        PlayerClock clock;
        testCase.setUp(clock);
        EXPECT_DOUBLE_EQ(clock.itemTime(testCase.host), testCase.expected) << testCase.name;
    }
}

TEST(PlayerClockTest, AtEndOnlyOnceTheEndIsKnownAndReached)
{
    PlayerClock clock;
    clock.setRate(0, 1);
    clock.start(10);
    EXPECT_FALSE(clock.atEnd(100.0)) << "end unknown";
    // Started at host 10 with rate 1, the item time reaches the end 1.0 at host 11.
    clock.setEndTime(1.0);
    EXPECT_FALSE(clock.atEnd(10.9));
    EXPECT_TRUE(clock.atEnd(11.0));
    // Seeking to 0 at host 11 leaves the end: host 11.5 is item time 0.5.
    clock.seek(11.0, 0.0);
    EXPECT_FALSE(clock.atEnd(11.5));
}
