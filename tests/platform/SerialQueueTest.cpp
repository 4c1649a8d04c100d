#include "platform/SerialQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <vector>

using namespace std::chrono_literals;
using kel::SerialQueue;

TEST(SerialQueueTest, RunsWorkInPostingOrderAndDrainsOnShutdown)
{
    std::vector<int> order;
    {
        SerialQueue queue("kel.test.order");
        for (int i = 0; i < 100; ++i)
            queue.post([&order, i] { order.push_back(i); });
        queue.shutdown();
        EXPECT_FALSE(queue.post([] {}));
    }
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(order[i], i);
}

TEST(SerialQueueTest, NextDeadlineSkipsMissedTicks)
{
    using Clock = SerialQueue::Clock;
    const Clock::time_point t0{};
    struct Case {
        Clock::duration now;
        Clock::duration expected;
    };
    const Case cases[] = {
        {0ms, 10ms},   // on time: the next grid point
        {5ms, 10ms},   // ran a little late
        {10ms, 20ms},  // exactly on the next point: that one has passed
        {35ms, 40ms},  // three ticks missed: fires once, continues on the grid
    };
    for (const auto& c : cases)
        EXPECT_EQ(kel::nextTimerDeadline(t0, 10ms, t0 + c.now), t0 + c.expected)
            << "now = " << std::chrono::duration_cast<std::chrono::milliseconds>(c.now).count() << " ms";
}

TEST(SerialQueueTest, SyncRethrowsAndRefusesItsOwnThread)
{
    SerialQueue queue("kel.test.sync");
    EXPECT_THROW(queue.sync([] { throw std::runtime_error("boom"); }), std::runtime_error);
    std::promise<bool> threw;
    queue.post([&] {
        try {
            queue.sync([] {});
            threw.set_value(false);
        } catch (const std::logic_error&) {
            threw.set_value(true);
        }
    });
    EXPECT_TRUE(threw.get_future().get());
}

TEST(SerialQueueTest, CancelledRepeatingTimerStopsFiring)
{
    SerialQueue queue("kel.test.timer");
    std::atomic<int> firings{0};
    std::promise<void> thirdFiring;
    auto handle = queue.scheduleRepeating(1ms, [&] {
        if (++firings == 3)
            thirdFiring.set_value();
    });
    thirdFiring.get_future().wait();
    handle.cancel();
    queue.sync([] {});
    const int afterCancel = firings.load();
    queue.postAfter(20ms, [] {});
    queue.sync([] {});
    EXPECT_LE(firings.load(), afterCancel);
    EXPECT_GE(afterCancel, 3);
}

TEST(SerialQueueTest, RunningCountFollowsQueueLifetimes)
{
    const int before = SerialQueue::runningCount();
    {
        SerialQueue queue("kel.test.count.with.a.long.label");
        EXPECT_EQ(SerialQueue::runningCount(), before + 1);
    }
    EXPECT_EQ(SerialQueue::runningCount(), before);
}
