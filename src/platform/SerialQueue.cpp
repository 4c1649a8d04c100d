/*
 * Runs one worker thread per SerialQueue, and the thread loops over a State object it shares with
 * the queue: due timers first, then FIFO tasks, then a wait on the condition variable until the
 * next deadline. post, postAfter and scheduleRepeating add work under State::mutex and wake the
 * thread. stopAccepting stops new work and drops the timers, while tasks already queued still run
 * before run() returns. shutdown joins the thread; shutdownWithin may instead detach it after a
 * time limit. Work is always run and destroyed with the mutex released, and a process-wide
 * RunningLabels records which queue threads are still alive.
 */
#include "platform/SerialQueue.h"

#include "platform/Log.h"
#include "platform/RunningLabels.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kel {
namespace {

RunningLabels& runningQueues()
{
    // Allocated and never freed, so that a detached queue thread can still remove its label after
    // main() has returned.
    static auto* const labels = new RunningLabels;
    return *labels;
}

}  // namespace

struct TimerHandle::Shared {
    // Read by the queue thread when it decides whether to run or reschedule the timer.
    std::atomic<bool> cancelled{false};
    std::function<void()> wake;  // set while the queue lives; guarded by wakeMutex
    std::mutex wakeMutex;
};

TimerHandle::TimerHandle(std::shared_ptr<Shared> shared)
    : m_shared(std::move(shared))
{
}

void TimerHandle::cancel()
{
    // A default-constructed handle has no timer, so there is nothing to cancel.
    if (!m_shared)
        return;
    m_shared->cancelled = true;
    std::function<void()> wake;
    {
        std::lock_guard lock(m_shared->wakeMutex);
        // The callback is copied out and called after wakeMutex is released, so that wakeMutex is
        // never held while the queue's mutex is taken.
        wake = m_shared->wake;
    }
    if (wake)
        wake();
}

bool TimerHandle::isCancelled() const
{
    // A default handle counts as cancelled.
    return !m_shared || m_shared->cancelled;
}

SerialQueue::Clock::time_point nextTimerDeadline(SerialQueue::Clock::time_point previous,
                                                 SerialQueue::Clock::duration interval,
                                                 SerialQueue::Clock::time_point now)
{
    // A zero or negative interval gives the later of previous and now as the next deadline, so the
    // timer is due again at once.
    if (interval <= SerialQueue::Clock::duration::zero())
        return std::max(previous, now);
    auto next = previous + interval;
    if (next > now)
        return next;
    // Example: previous 0, interval 10 and now 35 give missed 3 and a next deadline of 40; ticks
    // 10, 20 and 30 are skipped.
    const auto missed = (now - previous) / interval;  // whole intervals elapsed
    next = previous + interval * (missed + 1);
    return next > now ? next : next + interval;
}

// Owned by the SerialQueue and also by its thread's lambda, so a detached thread keeps this state
// alive after the queue is gone.
struct SerialQueue::State : std::enable_shared_from_this<SerialQueue::State> {
    struct Timer {
        Clock::time_point deadline;
        Clock::duration interval{};  // zero for a one-shot timer
        bool repeating = false;
        std::function<void()> work;
        std::shared_ptr<TimerHandle::Shared> handle;  // null for one-shots
    };

    std::string label;
    std::mutex mutex;
    std::condition_variable wakeup;
    std::deque<std::function<void()>> tasks;
    std::multimap<Clock::time_point, Timer> timers;
    // accepting refuses new work and stopping ends the loop once the tasks are drained;
    // stopAccepting sets both under the mutex.
    bool accepting = true;
    bool stopping = false;
    bool ended = false;  // the thread has left run() and its label is gone
    std::condition_variable endedSignal;
    std::thread thread;
    std::thread::id threadId;
    // Serializes shutdown and shutdownWithin, so only one caller joins or detaches the thread.
    std::mutex shutdownMutex;

    void wake()
    {
        std::lock_guard lock(mutex);
        wakeup.notify_all();
    }

    // Moves the cancelled timers out (mutex held), so that the caller can
    // destroy their work after releasing the mutex.
    std::vector<Timer> takeCancelledTimers()
    {
        std::vector<Timer> cancelled;
        for (auto it = timers.begin(); it != timers.end();) {
            if (it->second.handle && it->second.handle->cancelled) {
                cancelled.push_back(std::move(it->second));
                it = timers.erase(it);
            } else {
                ++it;
            }
        }
        return cancelled;
    }

    void run()
    {
        // Linux limits a thread name to 16 bytes, including the terminating NUL.
        const std::string threadName = label.substr(0, 15);
        pthread_setname_np(pthread_self(), threadName.c_str());
        std::unique_lock lock(mutex);
        // Work is destroyed with the mutex released, as it runs: the state
        // it captured may post to this queue from its destructor.
        for (;;) {
            // Cancelled timers are removed first, and their work is destroyed with the lock
            // released.
            if (auto cancelled = takeCancelledTimers(); !cancelled.empty()) {
                lock.unlock();
                cancelled.clear();
                lock.lock();
                continue;
            }
            const auto now = Clock::now();
            // A due timer goes ahead of every queued task.
            if (!timers.empty() && timers.begin()->first <= now) {
                Timer timer = std::move(timers.begin()->second);
                timers.erase(timers.begin());
                lock.unlock();
                runGuarded(timer.work);
                lock.lock();
                // While the work runs, the timer is out of the map, so at most one firing is ever
                // pending. Only repeating timers have a handle, so the handle is never null here.
                if (timer.repeating && !stopping && !timer.handle->cancelled) {
                    timer.deadline = nextTimerDeadline(timer.deadline, timer.interval, Clock::now());
                    timers.emplace(timer.deadline, std::move(timer));
                    continue;
                }
                // A one-shot timer's work is destroyed without the lock held.
                lock.unlock();
                timer.work = nullptr;
                lock.lock();
                continue;
            }
            if (!tasks.empty()) {
                auto task = std::move(tasks.front());
                tasks.pop_front();
                lock.unlock();
                runGuarded(task);
                task = nullptr;
                lock.lock();
                continue;
            }
            // Reached only when no task is left, so work queued before shutdown still runs.
            if (stopping)
                break;
            if (timers.empty()) {
                wakeup.wait(lock);
            } else {
                // A copy: the timer's node may be erased (shutdown, cancel)
                // while the lock is released during the wait.
                const Clock::time_point deadline = timers.begin()->first;
                // A wake-up before the deadline, spurious or not, just loops back and checks
                // everything again.
                wakeup.wait_until(lock, deadline);
            }
        }
    }

    // Exceptions are logged and swallowed, so one failing piece of work does not end the thread.
    void runGuarded(const std::function<void()>& work)
    {
        try {
            work();
        } catch (const std::exception& e) {
            logger()->error("Work on queue {} threw: {}", label, e.what());
        } catch (...) {
            logger()->error("Work on queue {} threw an unknown exception", label);
        }
    }
};

SerialQueue::SerialQueue(std::string label)
    : m_state(std::make_shared<State>())
{
    m_state->label = std::move(label);
    // Registered before the thread starts, and removed by the thread itself once run() returns.
    runningQueues().add(m_state->label);
    std::promise<void> started;
    auto startedFuture = started.get_future();
    m_state->thread = std::thread([state = m_state, &started] {
        state->threadId = std::this_thread::get_id();
        // The constructor waits for this, so threadId is set and isCurrent works as soon as
        // construction ends; after this, the lambda no longer touches `started`.
        started.set_value();
        state->run();
        // Removed before ended is set, so a true result from shutdownWithin means the label is
        // already gone.
        runningQueues().remove(state->label);
        std::lock_guard lock(state->mutex);
        state->ended = true;
        state->endedSignal.notify_all();
    });
    startedFuture.wait();
}

SerialQueue::~SerialQueue()
{
    shutdown();
}

bool SerialQueue::post(std::function<void()> work)
{
    std::lock_guard lock(m_state->mutex);
    if (!m_state->accepting)
        return false;
    m_state->tasks.push_back(std::move(work));
    m_state->wakeup.notify_all();
    return true;
}

bool SerialQueue::postAfter(Clock::duration delay, std::function<void()> work)
{
    std::lock_guard lock(m_state->mutex);
    if (!m_state->accepting)
        return false;
    State::Timer timer;
    // The deadline is absolute on the steady clock, so it is unaffected by changes to the wall
    // clock.
    timer.deadline = Clock::now() + delay;
    timer.work = std::move(work);
    m_state->timers.emplace(timer.deadline, std::move(timer));
    m_state->wakeup.notify_all();
    return true;
}

TimerHandle SerialQueue::scheduleRepeating(Clock::duration interval, std::function<void()> work,
                                           std::optional<Clock::time_point> firstDeadline)
{
    auto shared = std::make_shared<TimerHandle::Shared>();
    std::weak_ptr<State> weakState = m_state;
    // Captures a weak_ptr, so a handle that is kept around does not keep the queue's state alive.
    shared->wake = [weakState] {
        if (auto state = weakState.lock())
            state->wake();
    };
    std::lock_guard lock(m_state->mutex);
    if (!m_state->accepting)
        return {};
    State::Timer timer;
    timer.deadline = firstDeadline.value_or(Clock::now());
    timer.interval = interval;
    timer.repeating = true;
    timer.work = std::move(work);
    timer.handle = shared;
    m_state->timers.emplace(timer.deadline, std::move(timer));
    m_state->wakeup.notify_all();
    return TimerHandle(shared);
}

bool SerialQueue::sync(const std::function<void()>& work)
{
    if (isCurrent())
        throw std::logic_error("SerialQueue::sync called on the queue's own thread (" + m_state->label + ")");
    // The packaged_task records any exception, and done.get() rethrows it. The task and `work`
    // live on this stack, which is safe because this call waits for the task to finish.
    std::packaged_task<void()> task([&work] { work(); });
    auto done = task.get_future();
    if (!post([&task] { task(); }))
        return false;
    done.get();
    return true;
}

bool SerialQueue::isCurrent() const
{
    return std::this_thread::get_id() == m_state->threadId;
}

const std::string& SerialQueue::label() const
{
    return m_state->label;
}

void SerialQueue::shutdown()
{
    std::lock_guard shutdownLock(m_state->shutdownMutex);
    if (!stopAccepting())
        return;
    m_state->thread.join();
}

bool SerialQueue::shutdownWithin(Clock::duration limit)
{
    std::lock_guard shutdownLock(m_state->shutdownMutex);
    // A later call does not wait; it only reports whether the thread has already ended.
    if (!stopAccepting()) {
        std::lock_guard lock(m_state->mutex);
        return m_state->ended;
    }
    {
        std::unique_lock lock(m_state->mutex);
        // Waits on endedSignal, which the thread signals after it leaves run().
        if (!m_state->endedSignal.wait_for(lock, limit, [this] { return m_state->ended; })) {
            lock.unlock();
            logger()->warn("Queue {} did not finish its work within {} ms; its thread is left to end by itself",
                           m_state->label, std::chrono::duration_cast<std::chrono::milliseconds>(limit).count());
            // Once detached, the thread keeps running on its own copy of the shared_ptr to State.
            m_state->thread.detach();
            return false;
        }
    }
    m_state->thread.join();
    return true;
}

bool SerialQueue::stopAccepting()
{
    // The timers are swapped out under the mutex and destroyed after it is released, because their
    // work may post to this queue.
    decltype(m_state->timers) dropped;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->accepting = false;
        m_state->stopping = true;
        for (auto& [deadline, timer] : m_state->timers)
            if (timer.handle)
                timer.handle->cancelled = true;
        dropped.swap(m_state->timers);
        m_state->wakeup.notify_all();
    }
    dropped.clear();  // their work is destroyed outside the mutex
    // False after an earlier join or detach, which is what makes shutdown idempotent.
    if (!m_state->thread.joinable())
        return false;
    // A thread cannot join itself, so it is detached instead.
    if (isCurrent()) {
        logger()->error("Queue {} was shut down on its own thread; its thread is detached", m_state->label);
        m_state->thread.detach();
        return false;
    }
    return true;
}

int SerialQueue::runningCount()
{
    return runningQueues().count();
}

std::vector<std::string> SerialQueue::runningLabels()
{
    return runningQueues().list();
}

}  // namespace kel
