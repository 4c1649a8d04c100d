#pragma once

#include "platform/gfx/GlContext.h"

#include <functional>
#include <memory>
#include <string>

namespace kel::bench {

// Offscreen EGL contexts for an engine under measure. A context that cannot
// be made gives none and leaves its error in `failure`, which must outlive
// the factory.
std::function<std::unique_ptr<gfx::GlContext>()> surfacelessContextFactory(std::string& failure);

}  // namespace kel::bench
