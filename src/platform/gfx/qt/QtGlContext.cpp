/*
 * Wraps a QOpenGLContext for the engine. create builds it from surfaceFormat(0), checks for
 * threaded GL support and makes it current on the offscreen surface. It then registers the wrapper
 * as the thread's current context before reading capabilities. makeCurrent and makeCurrentOn
 * switch between the offscreen surface and a window, each recording this wrapper as current.
 * retire runs queued deletions, releases the context and destroys the QOpenGLContext. After that,
 * the null m_context makes each method return false, 0 or do nothing.
 */
#include "platform/gfx/qt/QtGlContext.h"

#include "platform/gfx/GlError.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QSurfaceFormat>
#include <QWindow>

namespace kel::gfx {

QSurfaceFormat QtGlContext::surfaceFormat(int swapInterval)
{
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setVersion(4, 5);
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setRedBufferSize(8);
    format.setGreenBufferSize(8);
    format.setBlueBufferSize(8);
    format.setAlphaBufferSize(0);
    format.setDepthBufferSize(0);
    format.setStencilBufferSize(0);
    format.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
    // create passes 0, so the offscreen context waits for no vertical sync.
    format.setSwapInterval(swapInterval);
    return format;
}

QtGlContext::QtGlContext(std::unique_ptr<QOpenGLContext> context, QOffscreenSurface& offscreen)
    : m_context(std::move(context))
    , m_offscreen(offscreen)
{
}

std::unique_ptr<QtGlContext> QtGlContext::create(QOffscreenSurface& offscreen)
{
    auto context = std::make_unique<QOpenGLContext>();
    context->setFormat(surfaceFormat(0));
    if (!context->create())
        throw GlError("Qt could not create an OpenGL context");
    // Checked after creation, so a platform without threaded GL fails before any current-context
    // registration.
    if (!QOpenGLContext::supportsThreadedOpenGL())
        throw GlError("the platform does not support OpenGL on a render thread");
    if (!context->makeCurrent(&offscreen))
        throw GlError("the Qt OpenGL context could not be made current");
    std::unique_ptr<QtGlContext> wrapper(new QtGlContext(std::move(context), offscreen));
    // readCapabilities runs with this wrapper already registered as current on this thread.
    setCurrentOnThisThread(wrapper.get());
    wrapper->readCapabilities();
    return wrapper;
}

QtGlContext::~QtGlContext()
{
    // Normally retired on its thread already; a context never used there
    // is deleted wherever its owner lets go.
    retireDeletions();
    // isCurrent compares against the calling thread's current context, so the registration is
    // cleared only when this thread had it.
    if (isCurrent())
        setCurrentOnThisThread(nullptr);
    m_context.reset();
}

bool QtGlContext::makeCurrent()
{
    if (!m_context || !m_context->makeCurrent(&m_offscreen))
        return false;
    setCurrentOnThisThread(this);
    return true;
}

void QtGlContext::doneCurrent()
{
    if (m_context) {
        m_context->doneCurrent();
        setCurrentOnThisThread(nullptr);
    }
}

bool QtGlContext::isCurrent() const
{
    return m_context && QOpenGLContext::currentContext() == m_context.get();
}

void QtGlContext::retire()
{
    // Queued deletions run first, while the QOpenGLContext still exists.
    retireDeletions();
    doneCurrent();
    m_context.reset();
}

bool QtGlContext::makeCurrentOn(QWindow& window)
{
    if (!m_context || !m_context->makeCurrent(&window))
        return false;
    setCurrentOnThisThread(this);
    return true;
}

void QtGlContext::swapBuffers(QWindow& window)
{
    if (m_context)
        m_context->swapBuffers(&window);
}

unsigned QtGlContext::defaultFramebufferObject() const
{
    // Returns 0 once the context has been retired.
    return m_context ? m_context->defaultFramebufferObject() : 0;
}

}  // namespace kel::gfx
