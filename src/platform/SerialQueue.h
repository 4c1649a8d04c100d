#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kel {

// Handle of a timer scheduled on a SerialQueue. cancel() may be called from
// any thread: later firings stop; a firing already in progress finishes and
// is not waited for. Dropping the handle does not cancel the timer.
class TimerHandle {
public:
    TimerHandle() = default;
    void cancel();
    bool isCancelled() const;

private:
    friend class SerialQueue;
    struct Shared;
    explicit TimerHandle(std::shared_ptr<Shared> shared);
    std::shared_ptr<Shared> m_shared;
};

// The next deadline of a repeating timer whose firing for `previous` has just
// run: the first point of the grid previous + k * interval (k >= 1) that lies
// after `now`. Missed ticks are skipped, never queued.
std::chrono::steady_clock::time_point nextTimerDeadline(std::chrono::steady_clock::time_point previous,
                                                        std::chrono::steady_clock::duration interval,
                                                        std::chrono::steady_clock::time_point now);

// One thread running posted work in FIFO order, plus timers on absolute
// steady-clock deadlines. Every method is thread-safe. The queue's thread is
// named after the first 15 bytes of the label; the full label goes to logs.
// Destroy it from another thread: destroying it on its own thread is a
// programming error, logged, after which the thread is detached.
class SerialQueue {
public:
    using Clock = std::chrono::steady_clock;

    explicit SerialQueue(std::string label);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    // False (and `work` dropped) once shutdown has begun.
    bool post(std::function<void()> work);
    bool postAfter(Clock::duration delay, std::function<void()> work);

    // Fires every `interval`, first at `firstDeadline` (now when absent).
    // At most one firing is pending at a time. An invalid handle after shutdown.
    TimerHandle scheduleRepeating(Clock::duration interval, std::function<void()> work,
                                  std::optional<Clock::time_point> firstDeadline = std::nullopt);

    // Runs `work` on the queue and waits for it; an exception it throws is
    // rethrown here. Throws std::logic_error on the queue's own thread. Returns
    // false, without running `work`, once shutdown has begun.
    bool sync(const std::function<void()>& work);

    bool isCurrent() const;
    const std::string& label() const;

    // Stops accepting work, cancels timers, runs what is already queued and
    // joins the thread. Idempotent.
    void shutdown();
    // As shutdown(), but waits at most `limit` for the queued work. True when
    // the thread ended and was joined. False when it is still busy (a task
    // that does not return): the thread is then detached and ends by itself
    // once its queued work has run; it keeps the queue's inner state, and
    // its work keeps whatever it holds. Later calls return at once.
    bool shutdownWithin(Clock::duration limit);

    // Queue threads of the process that are still alive, and their labels.
    static int runningCount();
    static std::vector<std::string> runningLabels();

private:
    struct State;
    // Stops accepting work and cancels the timers; false when there is no
    // thread left to join (already joined, detached or this is it).
    bool stopAccepting();

    std::shared_ptr<State> m_state;
};

}  // namespace kel
