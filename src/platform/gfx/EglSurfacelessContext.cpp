/*
 * Builds headless OpenGL 4.5 core contexts on Mesa's surfaceless EGL platform. create() checks the
 * client extensions, gets and initialises the surfaceless display, checks the display extensions,
 * binds the OpenGL API and creates a config-less core context. At the first step that fails it
 * throws GlError with a message naming what is missing. createSharedContext() makes a further
 * context with the same attributes in the share group of an existing one. The current-context
 * methods wrap eglMakeCurrent and keep the base class's per-thread record in step through
 * setCurrentOnThisThread().
 */
#include "platform/gfx/EglSurfacelessContext.h"

#include "platform/gfx/GlError.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <cstring>
#include <string>

namespace kel::gfx {

namespace {

// Matches whole names in EGL's space-separated extension list. A hit that is only part of a longer
// name is passed over. For example, "EGL_KHR_x" in "EGL_KHR_x_y EGL_KHR_x" fails at the first hit
// and matches at the second. A null list counts as no extensions.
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

// Names what the driver offers when a 4.5 core context cannot be made, by
// making whatever context it gives and reading its version.
std::string describeMissingVersion(EGLDisplay display)
{
    std::string found = "none";
    std::string renderer = "unknown";
    // A context created with no attributes gets whatever version and profile the driver chooses by
    // default, which is what gets reported.
    EGLContext fallback = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, nullptr);
    if (fallback != EGL_NO_CONTEXT) {
        if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, fallback)) {
            // libepoxy encodes the version as major*10 + minor, so 33 is shown as "3.3".
            const int version = epoxy_gl_version();
            found = std::to_string(version / 10) + "." + std::to_string(version % 10);
            if (const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER)))
                renderer = name;
            // The probe context is released from the thread before it is destroyed.
            eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        }
        eglDestroyContext(display, fallback);
    }
    return "OpenGL 4.5 core required, found " + found + " (renderer " + renderer + ")";
}

}  // namespace

namespace {

// The attribute list is terminated by EGL_NONE. create() and createSharedContext() both use it, so
// every context made here asks for the same version and profile.
const EGLint kCoreContextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                                         4,
                                         EGL_CONTEXT_MINOR_VERSION,
                                         5,
                                         EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                         EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                         EGL_NONE};

}  // namespace

std::unique_ptr<EglSurfacelessContext> EglSurfacelessContext::create()
{
    // Querying with EGL_NO_DISPLAY returns the client extensions, which must be checked before any
    // display exists.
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

    // The object is wrapped before the remaining checks so that a throw below destroys it. With
    // m_context still null, its retire() then only runs retireDeletions().
    std::unique_ptr<EglSurfacelessContext> context(new EglSurfacelessContext());
    context->m_display = display;

    const char* displayExtensions = eglQueryString(display, EGL_EXTENSIONS);
    // EGL_NO_CONFIG_KHR in eglCreateContext relies on the first extension, and EGL_NO_SURFACE in
    // eglMakeCurrent relies on the second.
    if (!hasExtension(displayExtensions, "EGL_KHR_no_config_context"))
        throw GlError("EGL_KHR_no_config_context missing on the surfaceless display");
    if (!hasExtension(displayExtensions, "EGL_KHR_surfaceless_context"))
        throw GlError("EGL_KHR_surfaceless_context missing on the surfaceless display");
    // eglBindAPI applies to the calling thread, and contexts created afterwards are desktop OpenGL
    // rather than OpenGL ES.
    if (!eglBindAPI(EGL_OPENGL_API))
        throw GlError("EGL cannot bind the OpenGL API (install libgl1-mesa-dri)");

    EGLContext egl = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, kCoreContextAttributes);
    if (egl == EGL_NO_CONTEXT)
        throw GlError(describeMissingVersion(display));
    context->m_context = egl;
    // readCapabilities() queries GL state, so it needs the new context current first.
    if (!context->makeCurrent())
        throw GlError("EGL surfaceless context cannot be made current");
    context->readCapabilities();
    return context;
}

std::unique_ptr<GlContext> EglSurfacelessContext::createSharedContext()
{
    // This context must be current because the function ends by making it current again, which
    // restores the caller's state.
    if (!isCurrent())
        return nullptr;
    EGLContext egl = eglCreateContext(m_display, EGL_NO_CONFIG_KHR, m_context, kCoreContextAttributes);
    if (egl == EGL_NO_CONTEXT)
        return nullptr;
    std::unique_ptr<EglSurfacelessContext> shared(new EglSurfacelessContext());
    shared->m_display = m_display;
    shared->m_context = egl;
    shared->joinShareGroup(*this);
    // Its capabilities are read while it is current for a moment; then this
    // context is current again, as the caller left it.
    bool usable = shared->makeCurrent();
    if (usable) {
        try {
            shared->readCapabilities();
        } catch (const GlError&) {
            usable = false;
        }
    }
    // The new context is released whether or not it turned out usable, before this one is
    // restored. A discarded context is then destroyed by its own destructor through retire().
    shared->doneCurrent();
    makeCurrent();
    if (!usable)
        return nullptr;
    return shared;
}

EglSurfacelessContext::~EglSurfacelessContext()
{
    // retire() only destroys what is still held, so a context retired earlier makes no EGL call
    // here.
    retire();
    // The display stays initialised: EGL displays are shared per process and
    // terminating one would break other contexts on it.
}

// Can be called twice: the second call finds m_context null after running the deletions again.
void EglSurfacelessContext::retire()
{
    retireDeletions();
    if (!m_context)
        return;
    doneCurrent();
    eglDestroyContext(m_display, m_context);
    m_context = nullptr;
}

bool EglSurfacelessContext::makeCurrent()
{
    // With no context, eglMakeCurrent would succeed by releasing the current one.
    if (!m_context)
        return false;
    if (eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, m_context) != EGL_TRUE)
        return false;
    // Keeps the base class's per-thread record in step with EGL's.
    setCurrentOnThisThread(this);
    return true;
}

void EglSurfacelessContext::doneCurrent()
{
    // Releases only when this context is the current one, so calling it on another context leaves
    // that current context alone.
    if (isCurrent()) {
        eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        setCurrentOnThisThread(nullptr);
    }
}

bool EglSurfacelessContext::isCurrent() const
{
    // Asks EGL for the thread's current context rather than trusting the base class's record.
    return m_context != nullptr && eglGetCurrentContext() == m_context;
}

}  // namespace kel::gfx
