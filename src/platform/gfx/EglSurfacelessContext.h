#pragma once

#include "platform/gfx/GlContext.h"

#include <memory>

namespace kel::gfx {

// A headless OpenGL 4.5 core context on Mesa's EGL surfaceless platform
// (no display server needed). Used by tests, tools and background rendering.
// create() leaves the context current on the calling thread.
//
// The native context dies in retire(), on the thread that used it, or else in
// the destructor; once retired, the object may be dropped on any thread, at
// any time, without an EGL call. The EGL display is the process's: never
// terminated here, it lives until the process exits.
class EglSurfacelessContext final : public GlContext {
public:
    // Throws GlError naming what is missing (platform, extension, version).
    static std::unique_ptr<EglSurfacelessContext> create();
    ~EglSurfacelessContext() override;

    // False once retired.
    bool makeCurrent() override;
    void doneCurrent() override;
    bool isCurrent() const override;
    // Made on the calling thread, where this context must be current (it
    // stays current).
    std::unique_ptr<GlContext> createSharedContext() override;
    // Runs the pending deletions, releases the context from this thread and
    // destroys the native context.
    void retire() override;

    EglSurfacelessContext(const EglSurfacelessContext&) = delete;
    EglSurfacelessContext& operator=(const EglSurfacelessContext&) = delete;

private:
    EglSurfacelessContext() = default;
    void* m_display = nullptr;  // EGLDisplay
    void* m_context = nullptr;  // EGLContext
};

}  // namespace kel::gfx
