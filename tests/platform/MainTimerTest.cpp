/*
 * Checks ManualMainTimer ordering and token rules and the Qt-backed timer's thread and cancel
 * behaviour. The manual timer runs due callbacks only inside advance, so tests control time
 * exactly. Tokens own their scheduled callbacks: cancelling, dropping or overwriting one stops the
 * callback from running.
 */
#include "platform/MainTimer.h"
#include "platform/QtMainTimer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace kel {
namespace {

TEST(ManualMainTimerTest, RunsDueCallbacksInDeadlineThenSchedulingOrder)
{
    ManualMainTimer timer;
    std::vector<std::string> ran;
    // Builds a callback that records its name with the manual clock's time at the moment it runs.
    auto record = [&](std::string name) {
        return [&ran, &timer, name] { ran.push_back(name + "@" + std::to_string(timer.now().count())); };
    };
    std::vector<MainTimer::Token> tokens;
    tokens.push_back(timer.schedule(20ms, record("a")));
    tokens.push_back(timer.schedule(10ms, [&] {
        ran.push_back("b@" + std::to_string(timer.now().count()));
        // Due before the advance ends: runs in this advance, before "a".
        tokens.push_back(timer.schedule(5ms, record("late")));
        // Due at 60 ms, past this advance's end at 25 ms, so it waits for the next advance.
        tokens.push_back(timer.schedule(50ms, record("far")));
    }));
    tokens.push_back(timer.schedule(10ms, record("c")));
    tokens.push_back(timer.schedule(30ms, record("d")));

    timer.advance(25ms);
    // Callbacks due at the same time run in scheduling order, and "late", scheduled at 10 with 5
    // ms, runs at 15, before "a" at 20.
    EXPECT_EQ(ran, (std::vector<std::string>{"b@10", "c@10", "late@15", "a@20"}));
    EXPECT_EQ(timer.now(), 25ms);

    timer.advance(100ms);
    // "far" was scheduled at 10 ms with 50 ms, so it runs at 60.
    EXPECT_EQ(ran.back(), "far@60");
    EXPECT_EQ(ran.size(), 6u);
}

TEST(ManualMainTimerTest, CancelledOrDroppedTokensStopTheirCallbacks)
{
    ManualMainTimer timer;
    std::vector<std::string> ran;
    auto captured = std::make_shared<int>(0);

    auto cancelled = timer.schedule(10ms, [&ran, captured] { ran.push_back("cancelled"); });
    cancelled.cancel();
    EXPECT_EQ(captured.use_count(), 1) << "cancelling releases what the callback holds";
    { auto dropped = timer.schedule(10ms, [&] { ran.push_back("dropped"); }); }
    auto moved = timer.schedule(10ms, [&] { ran.push_back("moved"); });
    MainTimer::Token kept = std::move(moved);
    MainTimer::Token replaced = timer.schedule(10ms, [&] { ran.push_back("replaced"); });
    replaced = timer.schedule(10ms, [&] { ran.push_back("replacement"); });

    // Only "moved" and "replacement" remain: the dropped token and the overwritten one cancelled
    // their callbacks.
    EXPECT_EQ(timer.pendingCount(), 2u);
    timer.advance(10ms);
    EXPECT_EQ(ran, (std::vector<std::string>{"moved", "replacement"}));
    kept.cancel();  // after it ran: nothing happens
}

TEST(ManualMainTimerTest, ACallbackMayDropItsOwnToken)
{
    ManualMainTimer timer;
    MainTimer::Token token;
    int runs = 0;
    token = timer.schedule(5ms, [&] {
        // Overwriting its own token while it runs must not stop the callback from finishing or
        // running again.
        token = MainTimer::Token();
        ++runs;
    });
    timer.advance(5ms);
    EXPECT_EQ(runs, 1);
}

// Runs the event loop until `done` or a generous deadline (a hang guard only).
template <typename Done>
bool processEventsUntil(Done done)
{
    // Ten seconds, in milliseconds.
    QDeadlineTimer deadline(10000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return done();
}

TEST(QtMainTimerTest, FiresOnTheMainThreadAndNotAfterCancel)
{
    int argc = 1;
    char name[] = "kel_platform_tests";
    char* argv[] = {name, nullptr};
    // QtMainTimer needs a Qt application object for its event loop.
    QCoreApplication app(argc, argv);
    QtMainTimer timer;

    bool cancelledRan = false;
    // Cancelled before the event loop runs, even a zero delay never fires.
    auto cancelled = timer.schedule(0ms, [&] { cancelledRan = true; });
    cancelled.cancel();
    bool droppedRan = false;
    { auto dropped = timer.schedule(1ms, [&] { droppedRan = true; }); }

    std::thread::id firedOn;
    bool fired = false;
    auto token = timer.schedule(5ms, [&] {
        firedOn = std::this_thread::get_id();
        fired = true;
    });
    ASSERT_TRUE(processEventsUntil([&] { return fired; }));
    EXPECT_EQ(firedOn, std::this_thread::get_id());
    EXPECT_FALSE(cancelledRan);
    EXPECT_FALSE(droppedRan);
}

}  // namespace
}  // namespace kel
