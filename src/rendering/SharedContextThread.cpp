/*
 * Runs posted work on a dedicated thread whose GL context shares objects with the render context.
 * The handle and the thread share one block: a mutex-guarded work deque and flags for queued
 * deletions, stopping and usability, all signalled through one condition variable. The context's
 * deletion queue signals through a weak reference, so it never keeps that block alive.
 */
#include "rendering/SharedContextThread.h"

#include "platform/gfx/GlContext.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace kel::rendering {

struct SharedContextThread::Shared {
    std::unique_ptr<gfx::GlContext> context;  // the thread's
    std::string name;
    Work atEnd;
    Work unusable;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Work> work;         // guarded by mutex
    bool deletionsQueued = false;  // guarded by mutex
    bool stopping = false;         // guarded by mutex
    bool usable = true;            // guarded by mutex
    std::thread thread;

    void notifyDeletions()
    {
        {
            std::lock_guard lock(mutex);
            deletionsQueued = true;
        }
        wake.notify_one();
    }

    void run()
    {
        // Linux limits thread names to 15 characters plus the terminator, so longer names are cut.
        pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
        // Failing here marks the thread unusable, so post() drops later work; pending work is
        // swapped out and destroyed after unusable() runs, and atEnd never runs.
        if (!context->makeCurrent()) {
            std::deque<Work> dropped;
            {
                std::lock_guard lock(mutex);
                usable = false;
                dropped.swap(work);
            }
            if (unusable)
                unusable();
            return;
        }
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return stopping || deletionsQueued || !work.empty(); });
            // Deletions are served before the stop check, so any queued before stopping still run;
            // the lock is released meanwhile so posting is not blocked.
            if (deletionsQueued) {
                deletionsQueued = false;
                lock.unlock();
                context->runDeferredDeletions();
                lock.lock();
                continue;
            }
            // The destructor empties the deque when it sets stopping, so no unstarted work runs
            // after this.
            if (stopping)
                break;
            Work next = std::move(work.front());
            work.pop_front();
            lock.unlock();
            // Runs unlocked, so the work may post more.
            next();
            next = nullptr;  // what it holds may be the last reference to GL objects: dropped here, current
            lock.lock();
        }
        lock.unlock();
        if (atEnd)
            atEnd();
        context->retire();
    }
};

std::unique_ptr<SharedContextThread> SharedContextThread::create(gfx::GlContext& renderContext, const char* name,
                                                                 Work atEnd, Work unusable)
{
    auto context = renderContext.createSharedContext();
    if (!context)
        return nullptr;
    auto shared = std::make_shared<Shared>();
    shared->context = std::move(context);
    shared->name = name;
    shared->atEnd = std::move(atEnd);
    shared->unusable = std::move(unusable);
    // Weak: the queue belongs to the context the state owns.
    std::weak_ptr<Shared> weak = shared;
    shared->context->deletionQueue()->setOnQueued([weak] {
        if (auto alive = weak.lock())
            alive->notifyDeletions();
    });
    // Started last because run() reads every field set above; the lambda's strong reference keeps
    // the block alive until the thread returns.
    shared->thread = std::thread([shared] { shared->run(); });
    return std::unique_ptr<SharedContextThread>(new SharedContextThread(std::move(shared)));
}

SharedContextThread::SharedContextThread(std::shared_ptr<Shared> shared)
    : m_shared(std::move(shared))
{
}

SharedContextThread::~SharedContextThread()
{
    std::deque<Work> dropped;
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->stopping = true;
        // Unstarted work is destroyed at the clear below, outside the lock, on this thread; join
        // then waits for work in progress, atEnd and retire.
        dropped.swap(m_shared->work);
    }
    m_shared->wake.notify_all();
    dropped.clear();
    m_shared->thread.join();
}

void SharedContextThread::post(Work work)
{
    {
        std::lock_guard lock(m_shared->mutex);
        if (!m_shared->usable)
            return;
        m_shared->work.push_back(std::move(work));
    }
    m_shared->wake.notify_one();
}

gfx::GlContext& SharedContextThread::context() const
{
    return *m_shared->context;
}

}  // namespace kel::rendering
