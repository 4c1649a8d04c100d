#include "platform/gfx/EglSurfacelessContext.h"

#include "platform/gfx/GlError.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace kel::gfx {

namespace {

bool hasExtension(const char* list, const char* name)
{
    if (!list)
        return false;
    const std::size_t length = std::strlen(name);
    for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += length) {
        const bool startOk = p == list || p[-1] == ' ';
        const bool endOk = p[length] == ' ' || p[length] == '\0';
        if (startOk && endOk)
            return true;
    }
    return false;
}

}  // namespace

std::unique_ptr<EglSurfacelessContext> EglSurfacelessContext::create()
{
    const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (!hasExtension(clientExtensions, "EGL_MESA_platform_surfaceless") ||
        !hasExtension(clientExtensions, "EGL_EXT_platform_base")) {
        throw GlError("EGL surfaceless platform unavailable (EGL_MESA_platform_surfaceless missing; "
                      "install libegl-mesa0 and libgl1-mesa-dri)");
    }
    EGLDisplay display = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY)
        throw GlError("EGL surfaceless display unavailable (install libegl-mesa0 and libgl1-mesa-dri)");
    EGLint major = 0;
    EGLint minor = 0;
    if (!eglInitialize(display, &major, &minor))
        throw GlError("EGL initialisation failed on the surfaceless platform (install libgl1-mesa-dri)");

    std::unique_ptr<EglSurfacelessContext> context(new EglSurfacelessContext());
    context->m_display = display;

    const char* displayExtensions = eglQueryString(display, EGL_EXTENSIONS);
    if (!hasExtension(displayExtensions, "EGL_KHR_no_config_context"))
        throw GlError("EGL_KHR_no_config_context missing on the surfaceless display");
    if (!hasExtension(displayExtensions, "EGL_KHR_surfaceless_context"))
        throw GlError("EGL_KHR_surfaceless_context missing on the surfaceless display");
    if (!eglBindAPI(EGL_OPENGL_API))
        throw GlError("EGL cannot bind the OpenGL API (install libgl1-mesa-dri)");

    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                                 4,
                                 EGL_CONTEXT_MINOR_VERSION,
                                 5,
                                 EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                 EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                 EGL_NONE};
    EGLContext egl = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    if (egl == EGL_NO_CONTEXT)
        throw GlError("OpenGL 4.5 core context could not be created on EGL surfaceless (EGL error 0x" +
                      [] {
                          char text[16];
                          std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(eglGetError()));
                          return std::string(text);
                      }() +
                      ")");
    context->m_context = egl;
    if (!context->makeCurrent())
        throw GlError("EGL surfaceless context cannot be made current");
    context->readCapabilities();
    return context;
}

EglSurfacelessContext::~EglSurfacelessContext()
{
    if (m_context) {
        if (isCurrent())
            eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(m_display, m_context);
    }
    // The display stays initialised: EGL displays are shared per process and
    // terminating one would break other contexts on it.
}

bool EglSurfacelessContext::makeCurrent()
{
    return eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, m_context) == EGL_TRUE;
}

void EglSurfacelessContext::doneCurrent()
{
    if (isCurrent())
        eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

bool EglSurfacelessContext::isCurrent() const
{
    return m_context != nullptr && eglGetCurrentContext() == m_context;
}

}  // namespace kel::gfx
