/*
 * Checks the delivery rules of Observable and Signal and the draining of ManualExecutor. An
 * Observable delivers its current value to each new subscriber and every set to all, equal values
 * included. Subscriptions may be cancelled or added during a delivery, may outlive what they
 * watch, and a nested set ends the outer delivery.
 */
#include "platform/MainExecutor.h"
#include "platform/Observable.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

using kel::Observable;
using kel::Signal;
using kel::Subscription;

TEST(ObservableTest, NewSubscriberGetsCurrentValueAndSeesStoredValueDuringDelivery)
{
    Observable<int> value(7);
    std::vector<std::pair<int, int>> seen;  // (delivered, get() at that moment)
    // Subscribing delivers the current value at once, and get during a delivery already returns
    // the value being delivered.
    auto subscription = value.subscribe([&](const int& v) { seen.emplace_back(v, value.get()); });
    value.set(8);
    // Setting an equal value still delivers it.
    value.set(8);
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{7, 7}, {8, 8}, {8, 8}}));
}

TEST(ObservableTest, CancelledDuringDeliveryGetsNothingMore)
{
    Observable<int> value(0);
    std::vector<std::string> log;
    Subscription second;
    auto first = value.subscribe([&](const int& v) {
        log.push_back("first " + std::to_string(v));
        if (v == 1)
            second.cancel();
    });
    second = value.subscribe([&](const int& v) { log.push_back("second " + std::to_string(v)); });
    value.set(1);
    value.set(2);
    EXPECT_EQ(log, (std::vector<std::string>{"first 0", "second 0", "first 1", "first 2"}));
    EXPECT_EQ(value.subscriberCount(), 1u);
}

TEST(ObservableTest, SubscriberAddedDuringDeliveryStartsWithTheNewValue)
{
    Observable<int> value(0);
    std::vector<int> late;
    Subscription lateSubscription;
    auto first = value.subscribe([&](const int& v) {
        if (v == 1 && !lateSubscription.active())
            lateSubscription = value.subscribe([&](const int& w) { late.push_back(w); });
    });
    value.set(1);
    value.set(2);
    EXPECT_EQ(late, (std::vector<int>{1, 2}));
}

TEST(ObservableTest, NestedSetReachesEveryoneAndEndsTheOuterDelivery)
{
    Observable<int> value(0);
    std::vector<int> a, b, c;
    auto sa = value.subscribe([&](const int& v) { a.push_back(v); });
    auto sb = value.subscribe([&](const int& v) {
        b.push_back(v);
        if (v == 1)
            value.set(2);
    });
    auto sc = value.subscribe([&](const int& v) { c.push_back(v); });
    value.set(1);
    EXPECT_EQ(a, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(b, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(c, (std::vector<int>{0, 2}));  // never sees the superseded 1
    EXPECT_EQ(value.get(), 2);
}

TEST(ObservableTest, SubscriptionOutlivesItsObservable)
{
    Subscription subscription;
    Subscription connection;
    {
        Observable<int> value(1);
        Signal<> signal;
        // The subscriptions are left holding nothing alive once the block ends.
        subscription = value.subscribe([](const int&) {});
        connection = signal.connect([] {});
    }
    // It still reports active after its observable is gone, and cancelling it then does nothing
    // harmful.
    EXPECT_TRUE(subscription.active());
    subscription.cancel();
    connection.cancel();
    EXPECT_FALSE(subscription.active());
}

TEST(ObservableTest, SubscribeChangesSkipsInstallValueAndRepeats)
{
    Observable<std::string> value("a");
    std::vector<std::string> changes;
    // subscribeChanges ignores the value delivered at subscription and any value equal to the last
    // one it passed on.
    auto subscription = kel::subscribeChanges<std::string>(value, [&](const std::string& v) { changes.push_back(v); });
    for (const char* next : {"a", "b", "b", "a", "c", "c"})
        value.set(next);
    EXPECT_EQ(changes, (std::vector<std::string>{"b", "a", "c"}));
}

TEST(SignalTest, ConnectionsMayDisconnectAndConnectDuringEmit)
{
    Signal<int> signal;
    std::vector<std::string> log;
    Subscription second, third;
    auto first = signal.connect([&](const int& n) {
        log.push_back("first " + std::to_string(n));
        // Cancelled during the first emit, the second connection never runs. The third, connected
        // during emit 1, first runs in emit 2.
        second.cancel();
        if (!third.active())
            third = signal.connect([&](const int& m) { log.push_back("third " + std::to_string(m)); });
    });
    second = signal.connect([&](const int& n) { log.push_back("second " + std::to_string(n)); });
    signal.emit(1);
    signal.emit(2);
    EXPECT_EQ(log, (std::vector<std::string>{"first 1", "first 2", "third 2"}));
}

TEST(ManualExecutorTest, DrainRunsWorkPostedWhileDraining)
{
    kel::ManualExecutor executor;
    std::vector<int> order;
    executor.post([&] {
        order.push_back(1);
        executor.post([&] {
            order.push_back(3);
            executor.post([&] { order.push_back(4); });
        });
    });
    executor.post([&] { order.push_back(2); });
    EXPECT_EQ(executor.pending(), 2u);
    // drain returns how many items it ran, including items posted while draining, which run in
    // posting order after those queued before.
    EXPECT_EQ(executor.drain(), 4u);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(executor.pending(), 0u);
    EXPECT_EQ(executor.drain(), 0u);
}
