/*
 * Drives Throttle with a ManualMainTimer. A first request fires at once and opens a window of one
 * interval, and requests inside the window collapse into one firing at its end, which opens
 * another window. flush fires a pending request at once and closes the window. Destroying the
 * throttle drops a pending request.
 */
#include "platform/Throttle.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace std::chrono_literals;

namespace kel {
namespace {

struct ThrottleTest : ::testing::Test {
    ManualMainTimer timer;
    // record stores the manual timer's time, in milliseconds, at each firing.
    std::vector<long> firings;  // ManualMainTimer time of each firing
    std::function<void()> record = [this] { firings.push_back(timer.now().count()); };
};

TEST_F(ThrottleTest, FiresAtOnceThenOnceAtTheEndOfABusyWindow)
{
    Throttle throttle(timer, 100ms, record);
    throttle.request();
    EXPECT_EQ(firings, (std::vector<long>{0}));

    for (int i = 0; i < 5; ++i) {
        timer.advance(10ms);
        throttle.request();
    }
    EXPECT_EQ(firings.size(), 1u);
    // The firing at 0 opened a window that ends at 100 ms. The requests at 10 to 50 ms wait for
    // it: 50 ms more reaches 100 and fires once.
    timer.advance(50ms);
    EXPECT_EQ(firings, (std::vector<long>{0, 100}));

    // The trailing firing opened a window that ends quietly; then a request
    // fires at once again.
    timer.advance(150ms);
    // The window opened at 100 ms closed quietly at 200 ms, so the request at 250 ms fires at
    // once.
    EXPECT_EQ(firings.size(), 2u);
    throttle.request();
    EXPECT_EQ(firings, (std::vector<long>{0, 100, 250}));
}

TEST_F(ThrottleTest, ARequestFromInsideFireIsPending)
{
    std::unique_ptr<Throttle> throttle;
    throttle = std::make_unique<Throttle>(timer, 100ms, [&] {
        record();
        // This request comes from inside the first firing. It is held as pending rather than
        // firing again re-entrantly, and fires when the window ends at 100 ms.
        if (firings.size() == 1)
            throttle->request();
    });
    throttle->request();
    EXPECT_EQ(firings, (std::vector<long>{0}));
    EXPECT_TRUE(throttle->hasPendingRequest());
    timer.advance(100ms);
    EXPECT_EQ(firings, (std::vector<long>{0, 100}));
}

TEST_F(ThrottleTest, FlushFiresAPendingRequestAndClosesTheWindow)
{
    Throttle throttle(timer, 100ms, record);
    throttle.flush();
    EXPECT_TRUE(firings.empty()) << "nothing pending, nothing fired";

    throttle.request();
    throttle.flush();
    EXPECT_EQ(firings.size(), 1u) << "the leading firing left nothing pending";

    throttle.request();
    timer.advance(30ms);
    throttle.flush();
    // flush at 30 ms fires the request waiting since 0 ms and cancels the window timer. The next
    // request at 30 ms therefore fires at once.
    EXPECT_EQ(firings, (std::vector<long>{0, 30}));
    EXPECT_EQ(timer.pendingCount(), 0u);
    throttle.request();
    EXPECT_EQ(firings, (std::vector<long>{0, 30, 30}));
}

TEST_F(ThrottleTest, IntervalZeroFiresEveryRequest)
{
    Throttle throttle(timer, 0ms, record);
    for (int i = 0; i < 3; ++i)
        throttle.request();
    EXPECT_EQ(firings.size(), 3u);
    // With a zero interval, no window timer is ever scheduled.
    EXPECT_EQ(timer.pendingCount(), 0u);
}

TEST_F(ThrottleTest, DestroyingItDropsAPendingRequest)
{
    {
        Throttle throttle(timer, 100ms, record);
        throttle.request();
        throttle.request();
    }
    // The second request was pending. Destruction cancels its timer, so advancing past the window
    // fires nothing more.
    EXPECT_EQ(timer.pendingCount(), 0u);
    timer.advance(200ms);
    EXPECT_EQ(firings.size(), 1u);
}

}  // namespace
}  // namespace kel
