#pragma once

#include "rendering/OutputFramebuffer.h"

#include <memory>
#include <optional>
#include <string>

namespace kel {
class PixelBuffer;
class PixelBufferPool;
}  // namespace kel
namespace kel::gfx {
class EglSurfacelessContext;
class Renderer;
}  // namespace kel::gfx

namespace kel::streams {

// What one preview keeps between its frames: the framebuffer it draws into
// and the two buffers its pictures are read back into (one shown, one being
// drawn). Owned by the preview; used only through SourcePreviewContext::draw.
struct SourcePreviewTarget {
    SourcePreviewTarget();
    ~SourcePreviewTarget();
    SourcePreviewTarget(const SourcePreviewTarget&) = delete;
    SourcePreviewTarget& operator=(const SourcePreviewTarget&) = delete;

    rendering::OutputFramebuffer framebuffer;
    std::unique_ptr<PixelBufferPool> pool;
};

// The GL context every source preview of the process draws on: a headless
// context of its own (neither the engine's nor any other subsystem's) with
// one renderer, so a frame shown by several previews is uploaded once. It is
// current only while a preview draws.
//
// GUI thread only. The process's one instance is made on first use by
// shared() and released by releaseShared() at quit, after the last source
// window has closed. When it cannot be made, one info line (category
// "SourcePreview") says why, once per process, and shared() gives null from
// then on: previews stay black, everything else works.
class SourcePreviewContext {
public:
    static SourcePreviewContext* shared();
    static void releaseShared();

    // Tests: with a cause, the next shared() fails with it as a missing GL
    // would (the current instance is released first); without, the next
    // shared() tries again for real.
    static void refuseForTesting(std::optional<std::string> cause);

    ~SourcePreviewContext();
    SourcePreviewContext(const SourcePreviewContext&) = delete;
    SourcePreviewContext& operator=(const SourcePreviewContext&) = delete;

    // Draws `frame` (may be null: black) fitted into width × height pixels and
    // reads it back as a BGRA buffer, top row first. None when the size is
    // below one pixel, both buffers are still in use, or the drawing failed.
    std::shared_ptr<const PixelBuffer> draw(std::shared_ptr<const PixelBuffer> frame, int width, int height,
                                            SourcePreviewTarget& target);

    gfx::Renderer& renderer() { return *m_renderer; }

private:
    SourcePreviewContext(std::unique_ptr<gfx::EglSurfacelessContext> context);

    std::unique_ptr<gfx::EglSurfacelessContext> m_context;
    std::unique_ptr<gfx::Renderer> m_renderer;
};

}  // namespace kel::streams
