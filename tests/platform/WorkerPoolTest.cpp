/*
 * Tests WorkerPool, a fixed set of labelled, low-priority threads that run posted tasks. shutdown
 * refuses new posts, drops queued tasks and waits for running ones. shutdownWithin gives up after
 * a limit and leaves a running task to end alone, yet joins idle workers. A throwing task is
 * logged and its worker goes on. Gate holds tasks inside the pool so each test can look at it
 * while work is running.
 */
#include "platform/WorkerPool.h"

#include "platform/LogCapture.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace kel {
namespace {

// Bounds every wait, so a pool that hangs fails the test rather than stalling the run.
constexpr auto kHangGuard = 20s;

// A gate tasks wait at until the test opens it, and a count of arrivals the
// test can wait for.
class Gate {
public:
    // The arrival is counted and announced before blocking, so waitForArrivals sees tasks that are
    // waiting here.
    void arriveAndWait()
    {
        std::unique_lock lock(m_mutex);
        ++m_arrived;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open; });
    }
    bool waitForArrivals(int count)
    {
        std::unique_lock lock(m_mutex);
        // Returns false when count arrivals do not happen within kHangGuard. Callers assert on it.
        return m_changed.wait_for(lock, kHangGuard, [&] { return m_arrived >= count; });
    }
    void open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_arrived = 0;
    bool m_open = false;
};

TEST(WorkerPoolTest, NeverRunsMoreTasksAtOnceThanThreads)
{
    WorkerPool pool("kel.test.bounded", 2);
    Gate gate;
    std::atomic<int> running{0};
    std::atomic<int> mostAtOnce{0};
    std::atomic<int> finished{0};
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(pool.post([&] {
            const int now = ++running;
            int seen = mostAtOnce.load();
            // Raises mostAtOnce to now unless another task already stored more. On failure
            // compare_exchange_weak reloads seen, so the loop ends once seen is at least now.
            while (now > seen && !mostAtOnce.compare_exchange_weak(seen, now)) {
            }
            gate.arriveAndWait();
            --running;
            ++finished;
        }));
    }
    // Two arrivals mean both threads are busy and the other four tasks are still queued.
    ASSERT_TRUE(gate.waitForArrivals(2));
    gate.open();
    pool.shutdown();
    EXPECT_EQ(mostAtOnce.load(), 2);
    // Shutdown drops what has not started; those that started have finished.
    EXPECT_GE(finished.load(), 2);
    EXPECT_EQ(running.load(), 0);
}

TEST(WorkerPoolTest, ShutdownWaitsForRunningTasksAndDropsQueuedOnes)
{
    WorkerPool pool("kel.test.shutdown", 1);
    Gate gate;
    std::atomic<bool> firstFinished{false};
    std::atomic<bool> queuedRan{false};
    ASSERT_TRUE(pool.post([&] {
        gate.arriveAndWait();
        firstFinished = true;
    }));
    ASSERT_TRUE(pool.post([&] { queuedRan = true; }));
    ASSERT_TRUE(gate.waitForArrivals(1));
    EXPECT_EQ(WorkerPool::runningLabels(), std::vector<std::string>{"kel.test.shutdown"});

    std::atomic<bool> shutdownReturned{false};
    // shutdown runs on another thread because it blocks until the gated task ends.
    std::thread stopper([&] {
        pool.shutdown();
        shutdownReturned = true;
    });
    // post() refuses once shutdown has begun; the running task holds it back.
    const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
    // Posts until one is refused, showing shutdown has begun while the stopper is still held by
    // the running task.
    while (pool.post([] {}) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_FALSE(pool.post([] {}));
    EXPECT_FALSE(shutdownReturned.load());

    gate.open();
    stopper.join();
    EXPECT_TRUE(firstFinished.load());
    EXPECT_FALSE(queuedRan.load());
    EXPECT_TRUE(WorkerPool::runningLabels().empty());
    pool.shutdown();  // idempotent
}

TEST(WorkerPoolTest, ShutdownWithinALimitLeavesARunningTaskToEndByItself)
{
    // The task keeps the gate alive through its shared_ptr copy after the pool and this scope are
    // gone.
    auto gate = std::make_shared<Gate>();
    std::promise<void> ended;
    std::atomic<bool> shutdownReturned{false};
    {
        WorkerPool pool("kel.test.limit", 1);
        ASSERT_TRUE(pool.post([gate, &ended] {
            gate->arriveAndWait();
            ended.set_value();
        }));
        ASSERT_TRUE(gate->waitForArrivals(1));
        // After 10 ms the task still waits at the gate, so shutdownWithin reports false and
        // returns.
        EXPECT_FALSE(pool.shutdownWithin(10ms)) << "the task is still held at the gate";
        shutdownReturned = true;
        EXPECT_FALSE(pool.post([] {}));
    }  // the pool goes; its worker does not
    EXPECT_TRUE(shutdownReturned.load());
    gate->open();
    EXPECT_EQ(ended.get_future().wait_for(kHangGuard), std::future_status::ready)
        << "the task left running ends by itself";
    // Its worker leaves the running labels just after.
    const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
    auto listed = [] {
        const auto labels = WorkerPool::runningLabels();
        return std::find(labels.begin(), labels.end(), "kel.test.limit") != labels.end();
    };
    // The label is removed only after the task returns, so this polls until the label leaves or
    // the guard expires.
    while (listed() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_FALSE(listed());

    WorkerPool quick("kel.test.limit.quick", 2);
    std::atomic<int> ran{0};
    ASSERT_TRUE(quick.post([&] { ++ran; }));
    EXPECT_TRUE(quick.shutdownWithin(kHangGuard)) << "nothing left running";
    // The queued task may be dropped before it starts, so it ran at most once.
    EXPECT_LE(ran.load(), 1);
}

// Idle workers only need a core to leave; a busy machine can keep them
// waiting past any limit, and leaving them behind would leave the pool listed
// as running. A limit of zero is shorter than any wake-up.
TEST(WorkerPoolTest, ShutdownWithinALimitJoinsWorkersThatRunNoTask)
{
    LogCapture log;
    WorkerPool pool("kel.test.limit.idle", 8);
    // Even a zero limit must join the eight idle workers and leave nothing listed or logged.
    EXPECT_TRUE(pool.shutdownWithin(0ms));
    const auto labels = WorkerPool::runningLabels();
    EXPECT_EQ(std::find(labels.begin(), labels.end(), "kel.test.limit.idle"), labels.end());
    EXPECT_TRUE(log.lines().empty()) << log.lines().front().text;
}

TEST(WorkerPoolTest, WorkersRunAtLowPriorityUnderTheirLabel)
{
    WorkerPool pool("kel.test.priority.and.a.long.label", 1);
    std::promise<std::pair<int, std::string>> seen;
    pool.post([&] {
        // On Linux, getpriority with a thread id reads that thread's own nice value, and 10 or
        // more means low priority.
        const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
        char name[32] = {};
        // Linux thread names hold 15 characters plus the terminator, so the label shows cut to its
        // first 15.
        pthread_getname_np(pthread_self(), name, sizeof name);
        seen.set_value({nice, name});
    });
    auto future = seen.get_future();
    ASSERT_EQ(future.wait_for(kHangGuard), std::future_status::ready);
    const auto [nice, name] = future.get();
    EXPECT_GE(nice, 10);
    EXPECT_EQ(name, "kel.test.priori");
}

TEST(WorkerPoolTest, AThrowingTaskIsLoggedAndTheWorkerGoesOn)
{
    LogCapture log;
    WorkerPool pool("kel.test.throw", 1);
    std::promise<void> after;
    pool.post([] { throw std::runtime_error("task failed"); });
    // A shutdown called on one of the pool's own workers would wait for itself. It is refused and
    // logged instead, and the next task still runs.
    pool.post([&] { pool.shutdown(); });  // refused on its own worker
    pool.post([&] { after.set_value(); });
    ASSERT_EQ(after.get_future().wait_for(kHangGuard), std::future_status::ready);
    pool.shutdown();

    const auto lines = log.linesOf("WorkerPool");
    // Exactly two error lines are expected: the exception and the refused shutdown.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, spdlog::level::err);
    EXPECT_NE(lines[0].text.find("task failed"), std::string::npos) << lines[0].text;
    EXPECT_EQ(lines[1].level, spdlog::level::err);
    EXPECT_NE(lines[1].text.find("own workers"), std::string::npos) << lines[1].text;
}

}  // namespace
}  // namespace kel
