/*
 * Makes the render engine's GL context. It creates an offscreen surface in Qt's format for the Qt
 * context to be current on, plus a factory that prefers a software-renderer EGL context, then Qt's
 * context, then the other EGL context as a fallback.
 */
#include "app/EngineContextFactory.h"

#include "platform/Log.h"
#include "platform/gfx/EglSurfacelessContext.h"
#include "platform/gfx/GlError.h"
#include "platform/gfx/qt/QtGlContext.h"

#include <QOffscreenSurface>
#include <QSurfaceFormat>

#include <exception>
#include <string>

namespace kel::app {

std::unique_ptr<QOffscreenSurface> makeEngineOffscreenSurface()
{
    auto offscreen = std::make_unique<QOffscreenSurface>();
    offscreen->setFormat(gfx::QtGlContext::surfaceFormat(0));
    offscreen->create();
    return offscreen;
}

rendering::RenderEngine::ContextFactory makeEngineContextFactory(QOffscreenSurface& offscreen)
{
    return [&offscreen]() -> std::unique_ptr<gfx::GlContext> {
        std::unique_ptr<gfx::EglSurfacelessContext> egl;
        std::string eglFailure;
        // An EGL failure is recorded rather than rethrown, so Qt still gets its try. The EGL
        // message only surfaces if Qt fails too.
        try {
            egl = gfx::EglSurfacelessContext::create();
        } catch (const std::exception& error) {
            eglFailure = error.what();
        }
        if (egl && egl->isSoftwareRenderer())
            return egl;

        // Not current while Qt makes its own, so dropping it later cannot
        // release the Qt context.
        if (egl)
            egl->doneCurrent();
        try {
            return gfx::QtGlContext::create(offscreen);
        } catch (const std::exception& error) {
            // Both failed, so the thrown message joins the two reasons, as "EGL: <why>; Qt:
            // <why>".
            if (!egl)
                throw gfx::GlError("EGL: " + eglFailure + "; Qt: " + error.what());
            // The EGL context was released before Qt's attempt, so it must be made current again
            // before it is returned.
            if (!egl->makeCurrent())
                throw gfx::GlError(std::string("Qt: ") + error.what() +
                                   "; the EGL context could not be made current again");
            logger("RenderEngine")
                ->warn("No on-screen OpenGL context ({}); windows show copies of the canvas", error.what());
            return egl;
        }
    };
}

}  // namespace kel::app
