/*
 * Exercises SerialQueue. Posted work runs one item at a time in posting order, and shutdown still
 * runs what was posted before it but refuses later posts. sync rethrows the work's exception and
 * refuses to run from the queue's own thread. A cancelled repeating timer stops firing, and a
 * static count follows the queues alive. It also checks nextTimerDeadline's grid arithmetic, and
 * that a timer's work is destroyed without the queue's lock held.
 */
#include "platform/SerialQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>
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
        // All 100 items posted before shutdown must have run by the time the queue is gone, while
        // a post after shutdown returns false.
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
    // The expected deadline is the first point t0 + k·10 ms strictly after now. At 35 ms the
    // points 10, 20 and 30 ms have passed, so 40 ms is returned and the timer fires once rather
    // than three times.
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
    // A sync from work on the queue would wait on itself. The test expects a std::logic_error
    // instead of a hang, and the promise reports which branch ran.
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
    // The sync after cancel waits until any firing already queued has run, so afterCancel counts
    // every firing that slipped through.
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

// A timer's work may hold state whose destructor posts to the same queue, as
// a posting deleter does: the queue must not hold its lock while it destroys
// that work, whether the timer fired, was cancelled or was dropped by shutdown.
TEST(SerialQueueTest, TimerWorkIsDestroyedWithoutTheQueueLocked)
{
    enum class Ending { fired, cancelled, shutDown };
    for (const Ending ending : {Ending::fired, Ending::cancelled, Ending::shutDown}) {
        SCOPED_TRACE(static_cast<int>(ending));
        // Leaked when it deadlocks: destroying it would join forever.
        auto* queue = new SerialQueue("kel.test.timer.dtor");
        auto destroyed = std::make_shared<std::promise<void>>();
        auto finished = destroyed->get_future();
        // This deleter runs wherever the last copy of state goes, which is inside the timer's work
        // once the test resets its own copy. Its post to the same queue would deadlock if the
        // queue still held its lock at that point.
        auto state = std::shared_ptr<int>(new int(0), [queue, destroyed](int* value) {
            delete value;
            queue->post([] {});
            destroyed->set_value();
        });
        std::thread shutter;
        kel::TimerHandle handle;
        switch (ending) {
        case Ending::fired:
            queue->postAfter(0ms, [state] {});
            break;
        case Ending::cancelled:
            // A one-hour interval with a first deadline one hour away, so the work is destroyed by
            // cancel and never by a firing.
            handle = queue->scheduleRepeating(1h, [state] {}, SerialQueue::Clock::now() + 1h);
            break;
        case Ending::shutDown:
            queue->postAfter(1h, [state] {});
            break;
        }
        state.reset();
        if (ending == Ending::cancelled)
            handle.cancel();
        if (ending == Ending::shutDown)
            shutter = std::thread([queue] { queue->shutdown(); });
        // On a timeout the queue is leaked and the shutter detached, because joining either would
        // block forever.
        if (finished.wait_for(20s) != std::future_status::ready) {
            if (shutter.joinable())
                shutter.detach();
            ADD_FAILURE() << "destroying the timer's work deadlocked";
            continue;
        }
        if (shutter.joinable())
            shutter.join();
        delete queue;
    }
}
