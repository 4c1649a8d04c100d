/*
 * Picks a window's present mode by downcasting the device; a failed cast, a null pointer included,
 * gives copy.
 */
#include "rendering/ui/WindowPresentMode.h"

#include "platform/gfx/qt/QtGlContext.h"

namespace kel::rendering {

WindowPresentMode presentModeFor(const std::shared_ptr<gfx::GlContext>& device)
{
    const auto* qt = dynamic_cast<const gfx::QtGlContext*>(device.get());
    return qt && !qt->isSoftwareRenderer() ? WindowPresentMode::swap : WindowPresentMode::copy;
}

}  // namespace kel::rendering
