/*
 * Routes each GL deletion to one of three outcomes under one mutex: run it now, queue it for the
 * context's thread, or drop it once the context is gone. Closures are always called and destroyed
 * after the lock is released, so a deletion may itself release further objects into this queue
 * without deadlocking.
 */
#include "platform/gfx/GlDeletionQueue.h"

#include "platform/gfx/GlContext.h"

namespace kel::gfx {

GlDeletionQueue::GlDeletionQueue(GlContext* context)
    : m_context(context)
{
}

void GlDeletionQueue::release(std::function<void()> deleteNow)
{
    if (!deleteNow)
        return;
    std::function<void()> dropped;
    std::function<void()> wake;
    bool runNow = false;
    {
        std::lock_guard lock(m_mutex);
        if (!m_alive) {
            // Moved into a local so the closure is destroyed after the lock is released.
            dropped = std::move(deleteNow);
        } else if (m_context->isCurrent()) {
            runNow = true;
        } else {
            m_pending.push_back(std::move(deleteNow));
            // The callback is copied under the lock and called after it, so setOnQueued() can run
            // concurrently.
            wake = m_onQueued;
        }
    }
    // Called and destroyed outside the mutex: a closure may hold objects
    // whose own release comes back here.
    if (runNow)
        deleteNow();
    if (wake)
        wake();
}

void GlDeletionQueue::setOnQueued(std::function<void()> wake)
{
    std::lock_guard lock(m_mutex);
    m_onQueued = std::move(wake);
}

void GlDeletionQueue::runPending()
{
    std::vector<std::function<void()>> pending;
    {
        std::lock_guard lock(m_mutex);
        if (!m_alive)
            return;
        // Swapping empties the queue before any deletion runs, so a deletion that queues another
        // leaves it for the next call.
        pending.swap(m_pending);
    }
    for (auto& deletion : pending)
        deletion();
}

GlContext* GlDeletionQueue::contextIfCurrentHere() const
{
    std::lock_guard lock(m_mutex);
    return m_alive && m_context->isCurrent() ? m_context : nullptr;
}

bool GlDeletionQueue::isAlive() const
{
    std::lock_guard lock(m_mutex);
    return m_alive;
}

std::size_t GlDeletionQueue::pendingCount() const
{
    std::lock_guard lock(m_mutex);
    return m_pending.size();
}

void GlDeletionQueue::markGone()
{
    std::vector<std::function<void()>> dropped;
    std::function<void()> wake;
    {
        std::lock_guard lock(m_mutex);
        m_alive = false;
        // The locals are destroyed when the function returns, outside the mutex.
        dropped.swap(m_pending);
        wake.swap(m_onQueued);
    }
}

}  // namespace kel::gfx
