#pragma once

#include "platform/gfx/GlContext.h"

#include <memory>

namespace kel::gfx {

// A headless OpenGL 4.5 core context on Mesa's EGL surfaceless platform
// (no display server needed). Used by tests, tools and background rendering.
// create() leaves the context current on the calling thread. The owner
// destroys it; destroying it releases the context if it is current here.
class EglSurfacelessContext final : public GlContext {
public:
    // Throws GlError naming what is missing (platform, extension, version).
    static std::unique_ptr<EglSurfacelessContext> create();
    ~EglSurfacelessContext() override;

    bool makeCurrent() override;
    void doneCurrent() override;
    bool isCurrent() const override;

    EglSurfacelessContext(const EglSurfacelessContext&) = delete;
    EglSurfacelessContext& operator=(const EglSurfacelessContext&) = delete;

private:
    EglSurfacelessContext() = default;
    void* m_display = nullptr;  // EGLDisplay
    void* m_context = nullptr;  // EGLContext
};

}  // namespace kel::gfx
