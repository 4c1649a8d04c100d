/*
 * Wraps EGL surfaceless context creation in a factory that turns a thrown exception into a null
 * context and records its message in the caller's string, which the factory captures by reference.
 */
#include "SurfacelessContextFactory.h"

#include "platform/gfx/EglSurfacelessContext.h"

#include <exception>

namespace kel::bench {

std::function<std::unique_ptr<gfx::GlContext>()> surfacelessContextFactory(std::string& failure)
{
    return [&failure]() -> std::unique_ptr<gfx::GlContext> {
        try {
            return gfx::EglSurfacelessContext::create();
        } catch (const std::exception& error) {
            failure = error.what();
            return nullptr;
        }
    };
}

}  // namespace kel::bench
