#pragma once

#include "platform/gfx/FrameTarget.h"
#include "platform/gfx/OffscreenTarget.h"

#include <optional>
#include <set>
#include <utility>

namespace kel::gfx {
class GlContext;
}

namespace kel::rendering {

// The RGBA8 framebuffer an offscreen surface target renders its output pass
// into: made at the requested pixel size on the render thread with the
// context current, and made again when the size or the context changes. A
// size over the texture limit, or one that cannot be allocated, gives none
// and one warning per size. Render thread only.
class OutputFramebuffer {
public:
    std::optional<gfx::FrameTarget> acquire(gfx::GlContext& device, int width, int height);
    // The framebuffer of the last successful acquire, if it still exists.
    const std::optional<gfx::OffscreenTarget>& current() const { return m_framebuffer; }
    void release() { m_framebuffer.reset(); }

private:
    std::optional<gfx::OffscreenTarget> m_framebuffer;
    std::set<std::pair<int, int>> m_loggedSizes;  // sizes that could not be allocated
};

}  // namespace kel::rendering
