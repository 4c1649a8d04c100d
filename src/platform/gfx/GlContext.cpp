#include "platform/gfx/GlContext.h"

#include "platform/gfx/GlError.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cctype>

namespace kel::gfx {

bool GlContext::isSoftwareRenderer() const
{
    return isSoftwareRendererName(m_renderer);
}

bool GlContext::isSoftwareRendererName(const std::string& renderer)
{
    std::string lower = renderer;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const char* name : {"llvmpipe", "softpipe", "swrast", "software rasterizer"})
        if (lower.find(name) != std::string::npos)
            return true;
    return false;
}

void GlContext::deferDeletion(std::function<void()> deletion)
{
    std::lock_guard lock(m_deletionMutex);
    m_deletions.push_back(std::move(deletion));
}

void GlContext::runDeferredDeletions()
{
    std::vector<std::function<void()>> pending;
    {
        std::lock_guard lock(m_deletionMutex);
        pending.swap(m_deletions);
    }
    for (auto& deletion : pending)
        deletion();
}

void GlContext::readCapabilities()
{
    const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    m_renderer = renderer ? renderer : "unknown";
    int version = epoxy_gl_version();
    GLint profile = 0;
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    if (version < 45 || (profile & GL_CONTEXT_CORE_PROFILE_BIT) == 0) {
        throw GlError("OpenGL 4.5 core required, found " + std::to_string(version / 10) + "." +
                      std::to_string(version % 10) + ((profile & GL_CONTEXT_CORE_PROFILE_BIT) ? "" : " compatibility") +
                      " (renderer " + m_renderer + ")");
    }
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &m_maxTextureSize);
    glGetIntegerv(GL_MAX_TEXTURE_IMAGE_UNITS, &m_maxTextureUnits);
    glDisable(GL_FRAMEBUFFER_SRGB);
}

}  // namespace kel::gfx
