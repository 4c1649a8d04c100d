#include "platform/WorkerPool.h"

#include "platform/Log.h"
#include "platform/RunningLabels.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace kel {
namespace {

const auto kPoolLog = logger("WorkerPool");
constexpr int kBackgroundNice = 10;

RunningLabels& runningPools()
{
    static auto* const labels = new RunningLabels;
    return *labels;
}

void lowerOwnPriority()
{
    const pid_t tid = ::gettid();
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    // -1 is also a valid nice value: only errno tells a failure apart.
    if (errno == 0 && current >= kBackgroundNice)
        return;
    if (::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), kBackgroundNice) != 0)
        kPoolLog->debug("Could not lower the priority of a worker: {}", std::strerror(errno));
}

}  // namespace

// Lock order: shutdownMutex before mutex.
struct WorkerPool::State {
    std::string label;
    std::mutex mutex;
    std::condition_variable wakeup;
    std::condition_variable ended;  // a worker has left run()
    std::deque<std::function<void()>> tasks;  // guarded by mutex
    bool accepting = true;                    // guarded by mutex
    int aliveWorkers = 0;                     // guarded by mutex
    int busyWorkers = 0;                      // running a task; guarded by mutex
    std::vector<std::thread> threads;
    std::mutex shutdownMutex;  // one joiner at a time

    // Which pool's worker the current thread is, if any.
    static thread_local const State* t_current;

    void run()
    {
        t_current = this;
        const std::string threadName = label.substr(0, 15);
        pthread_setname_np(pthread_self(), threadName.c_str());
        lowerOwnPriority();
        std::unique_lock lock(mutex);
        for (;;) {
            wakeup.wait(lock, [this] { return !tasks.empty() || !accepting; });
            if (!accepting)
                break;
            auto task = std::move(tasks.front());
            tasks.pop_front();
            ++busyWorkers;
            lock.unlock();
            runTask(task);
            task = nullptr;  // its captured state goes without the lock held
            lock.lock();
            --busyWorkers;
        }
        const bool last = --aliveWorkers == 0;
        ended.notify_all();
        lock.unlock();
        if (last)
            runningPools().remove(label);
    }

    void runTask(const std::function<void()>& task)
    {
        try {
            task();
        } catch (const std::exception& error) {
            kPoolLog->error("A task of {} threw: {}", label, error.what());
        } catch (...) {
            kPoolLog->error("A task of {} threw an exception that is not a std::exception", label);
        }
    }

    // Stops accepting and takes the queued tasks, to be destroyed by the
    // caller without the lock held.
    std::deque<std::function<void()>> stopAccepting()
    {
        std::deque<std::function<void()>> dropped;
        std::lock_guard lock(mutex);
        accepting = false;
        dropped.swap(tasks);
        wakeup.notify_all();
        return dropped;
    }
};

thread_local const WorkerPool::State* WorkerPool::State::t_current = nullptr;

WorkerPool::WorkerPool(std::string label, int threads)
    : m_state(std::make_shared<State>())
{
    m_state->label = std::move(label);
    const int count = std::max(1, threads);
    runningPools().add(m_state->label);
    m_state->aliveWorkers = count;
    m_state->threads.reserve(static_cast<std::size_t>(count));
    // Each worker holds the state, so that a worker outliving a refused
    // shutdown never touches freed memory.
    for (int i = 0; i < count; ++i)
        m_state->threads.emplace_back([state = m_state] { state->run(); });
}

WorkerPool::~WorkerPool()
{
    if (State::t_current == m_state.get()) {
        kPoolLog->error("Worker pool {} destroyed on one of its own workers; its workers are left to end by themselves",
                        m_state->label);
        m_state->stopAccepting();
        for (auto& thread : m_state->threads)
            thread.detach();
        return;
    }
    shutdown();
}

int WorkerPool::defaultThreadCount()
{
    return std::max(2, static_cast<int>(std::thread::hardware_concurrency() / 2));
}

bool WorkerPool::post(std::function<void()> task)
{
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->accepting) {
            m_state->tasks.push_back(std::move(task));
            m_state->wakeup.notify_one();
            return true;
        }
    }
    return false;  // `task` is destroyed here, without the lock held
}

void WorkerPool::shutdown()
{
    if (State::t_current == m_state.get()) {
        kPoolLog->error("Worker pool {} cannot be shut down from one of its own workers", m_state->label);
        return;
    }
    std::lock_guard joining(m_state->shutdownMutex);
    m_state->stopAccepting();
    for (auto& thread : m_state->threads) {
        if (thread.joinable())
            thread.join();
    }
}

bool WorkerPool::shutdownWithin(std::chrono::milliseconds limit)
{
    if (State::t_current == m_state.get()) {
        kPoolLog->error("Worker pool {} cannot be shut down from one of its own workers", m_state->label);
        return false;
    }
    std::lock_guard joining(m_state->shutdownMutex);
    m_state->stopAccepting();
    bool ended = false;
    {
        std::unique_lock lock(m_state->mutex);
        const auto allEnded = [this] { return m_state->aliveWorkers == 0; };
        ended = m_state->ended.wait_for(lock, limit, allEnded);
        // Workers that run no task only need a core to leave, and a busy
        // machine may keep these low-priority threads waiting for one past
        // the limit: nothing can hold them, so they are waited for.
        if (!ended && m_state->busyWorkers == 0) {
            m_state->ended.wait(lock, allEnded);
            ended = true;
        }
    }
    for (auto& thread : m_state->threads) {
        if (!thread.joinable())
            continue;
        // A worker that has left run() only has its thread to end: joined.
        if (ended)
            thread.join();
        else
            thread.detach();
    }
    if (!ended)
        kPoolLog->info("Worker pool {} left a running task to end by itself", m_state->label);
    return ended;
}

const std::string& WorkerPool::label() const
{
    return m_state->label;
}

int WorkerPool::threadCount() const
{
    return static_cast<int>(m_state->threads.size());
}

std::vector<std::string> WorkerPool::runningLabels()
{
    return runningPools().list();
}

}  // namespace kel
