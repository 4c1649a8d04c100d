#pragma once

#include "platform/gfx/GlContext.h"

#include <memory>

class QOffscreenSurface;
class QOpenGLContext;
class QSurfaceFormat;
class QWindow;

namespace kel::gfx {

// The engine's context through Qt, for machines with a GPU: one
// QOpenGLContext made on the render thread, current on a QOffscreenSurface
// between frames and on a window's surface while drawing into it.
//
// Only forward declarations here, so epoxy code can include this header
// (Qt's GL headers and epoxy cannot meet in one translation unit).
// Render thread only, except surfaceFormat. The wrapper may outlive the
// QOpenGLContext: after retire() makeCurrent fails.
class QtGlContext final : public GlContext {
public:
    // OpenGL 4.5 core, RGB 8 bits, no alpha, depth or stencil, double
    // buffered, the given swap interval. Windows and contexts use it.
    static QSurfaceFormat surfaceFormat(int swapInterval);
    // Makes the context on the calling thread and leaves it current on
    // `offscreen` (made on the GUI thread with surfaceFormat(0)). Throws
    // GlError naming the reason.
    static std::unique_ptr<QtGlContext> create(QOffscreenSurface& offscreen);
    ~QtGlContext() override;

    bool makeCurrent() override;
    void doneCurrent() override;
    bool isCurrent() const override;
    void retire() override;

    bool makeCurrentOn(QWindow& window);
    void swapBuffers(QWindow& window);
    // The framebuffer of the surface the context is current on.
    unsigned defaultFramebufferObject() const;

    QtGlContext(const QtGlContext&) = delete;
    QtGlContext& operator=(const QtGlContext&) = delete;

private:
    QtGlContext(std::unique_ptr<QOpenGLContext> context, QOffscreenSurface& offscreen);
    std::unique_ptr<QOpenGLContext> m_context;
    QOffscreenSurface& m_offscreen;
};

}  // namespace kel::gfx
