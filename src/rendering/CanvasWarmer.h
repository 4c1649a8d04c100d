#pragma once

#include "platform/gfx/Geometry.h"
#include "platform/gfx/Image.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kel::gfx {
class GlContext;
}

namespace kel::rendering {

class SharedContextThread;

// Draws each new shape of canvas once, before the render thread does, on a
// thread of its own with a GL context that shares objects with the render
// context. A CPU renderer makes a program's machine code at its first draw,
// for the state it is drawn in: 100–800 ms for a composition program, which
// the render thread would spend inside one tick. Drawn here first, in the
// state the engine draws a canvas in (an 8-bit BGRA target, top row first),
// that code lands in the driver's on-disk shader cache, and the render
// thread's first draw finds it there. The code itself is kept per context,
// so only that cache carries it across; without the cache a warm-up gains
// nothing, and a cut that waited for it waited in vain.
//
// Made and used on the render thread, with the render context current. The
// thread keeps the render thread's priority, for the reason the picture
// uploader gives: a lower one holding the driver's shared state starves the
// render thread's next draw.
class CanvasWarmer {
public:
    // Shapes a record of them keeps; beyond it the record starts again,
    // which costs at most a warm-up drawn twice.
    static constexpr std::size_t kShapesKept = 1024;

    // Null when `renderContext` (current on the calling thread) cannot share
    // its objects with a context of another thread.
    static std::unique_ptr<CanvasWarmer> create(gfx::GlContext& renderContext);
    // Drops the draws not started and joins the thread: a draw in progress
    // finishes first.
    ~CanvasWarmer();
    CanvasWarmer(const CanvasWarmer&) = delete;
    CanvasWarmer& operator=(const CanvasWarmer&) = delete;

    // Queues one draw of `canvas` over `bounds`, unless a canvas of its shape
    // is queued or done already.
    void warm(const gfx::Image& canvas, const gfx::Rect& bounds);
    // True once a canvas of `shape` has been drawn here, or its draw failed
    // (then there is nothing to wait for).
    bool warmed(std::uint64_t shape) const;

private:
    struct Shared;
    CanvasWarmer(std::shared_ptr<Shared> shared, std::unique_ptr<SharedContextThread> thread);
    std::shared_ptr<Shared> m_shared;
    std::unique_ptr<SharedContextThread> m_thread;  // last: joined before the state it uses goes
};

}  // namespace kel::rendering
