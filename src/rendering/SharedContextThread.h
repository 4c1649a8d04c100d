#pragma once

#include <functional>
#include <memory>

namespace kel::gfx {
class GlContext;
}

namespace kel::rendering {

// A thread with a GL context of its own that shares objects with the render
// context. It runs the work posted to it in order, with that context
// current, and deletes the context's GL objects that were dropped on other
// threads (a context defers those to its own thread). It keeps the priority
// of the thread that made it.
//
// Made on the render thread, with the render context current; post() from
// any thread.
class SharedContextThread {
public:
    using Work = std::function<void()>;

    // Null when `renderContext` cannot share its objects with a context of
    // another thread. `atEnd` runs last on the thread, with the context
    // current, to drop what the work made there. Where the context cannot be
    // made current on the thread, no work runs: `unusable` runs there once
    // instead (to say what that costs), and the posted work is dropped.
    static std::unique_ptr<SharedContextThread> create(gfx::GlContext& renderContext, const char* name,
                                                       Work atEnd = {}, Work unusable = {});
    // Drops the work not started, on the calling thread, and joins: work in
    // progress finishes first.
    ~SharedContextThread();
    SharedContextThread(const SharedContextThread&) = delete;
    SharedContextThread& operator=(const SharedContextThread&) = delete;

    void post(Work work);
    // The thread's context: for the work, on the thread.
    gfx::GlContext& context() const;

private:
    struct Shared;
    explicit SharedContextThread(std::shared_ptr<Shared> shared);
    std::shared_ptr<Shared> m_shared;
};

}  // namespace kel::rendering
