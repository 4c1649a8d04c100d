/*
 * Stores the last requested shader path under a mutex and returns an empty image for every frame.
 */
#include "control/services/ShaderSourceShell.h"

namespace kel::control {

void ShaderSourceShell::load(std::optional<std::string> path)
{
    // Locked because lastPath may run on another thread.
    std::lock_guard lock(m_mutex);
    m_lastPath = std::move(path);
}

gfx::Image ShaderSourceShell::renderFrame(double, double, double) noexcept
{
    return {};
}

std::optional<std::string> ShaderSourceShell::lastPath() const
{
    std::lock_guard lock(m_mutex);
    return m_lastPath;
}

}  // namespace kel::control
