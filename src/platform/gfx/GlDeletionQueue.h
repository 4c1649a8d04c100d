#pragma once

#include <functional>
#include <mutex>
#include <vector>

namespace kel::gfx {

class GlContext;

// The deletions of GL objects made in one context, shared between the
// context and every object made in it, so an object can be dropped on any
// thread and after its context is gone. Thread-safe.
//
// release() decides under the mutex: context gone → the deletion is dropped
// uncalled (destroying a context frees its objects); context current on the
// calling thread → it runs now; otherwise it waits for runPending() on the
// context's thread.
class GlDeletionQueue {
public:
    explicit GlDeletionQueue(GlContext* context);

    void release(std::function<void()> deleteNow);
    // Called, outside the mutex, each time a deletion is queued for later:
    // for a context whose thread sleeps until there is work.
    void setOnQueued(std::function<void()> wake);
    // Runs what is queued; call with the context current.
    void runPending();
    // The context while it is alive and current on the calling thread, else null.
    GlContext* contextIfCurrentHere() const;
    bool isAlive() const;
    // Deletions queued and not yet run (for tests and statistics).
    std::size_t pendingCount() const;

private:
    friend class GlContext;
    // Marks the context gone and drops what is still queued, uncalled.
    void markGone();

    mutable std::mutex m_mutex;
    std::vector<std::function<void()>> m_pending;
    std::function<void()> m_onQueued;
    bool m_alive = true;
    GlContext* m_context;
};

}  // namespace kel::gfx
