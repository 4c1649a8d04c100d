/*
 * Holds at most one output framebuffer and rebuilds it only when the requested size or the context
 * differs from the one it was made for, so repeated acquires at one size reuse it. A failure
 * returns no target and leaves no framebuffer behind, so current() is empty afterwards.
 */
#include "rendering/OutputFramebuffer.h"

#include "platform/Log.h"
#include "platform/gfx/GlContext.h"

#include <epoxy/gl.h>

namespace kel::rendering {

namespace {

// Built on first use, then shared by every later warning.
const std::shared_ptr<spdlog::logger>& framebufferLog()
{
    static const auto logger = kel::logger("RenderEngine");
    return logger;
}

}  // namespace

std::optional<gfx::FrameTarget> OutputFramebuffer::acquire(gfx::GlContext& device, int width, int height)
{
    // The context is compared by address, so a different context object forces a new framebuffer
    // even at the same size.
    if (m_framebuffer && (m_framebuffer->width() != width || m_framebuffer->height() != height ||
                          &m_framebuffer->texture()->context() != &device))
        m_framebuffer.reset();
    if (!m_framebuffer) {
        const auto pixelSize = std::make_pair(width, height);
        if (width > device.maxTextureSize() || height > device.maxTextureSize()) {
            // insert() is true only the first time a size is seen. For example, 20000 × 100
            // against a limit of 16384 warns once, and later tries at that size stay silent. The
            // set is never cleared.
            if (m_loggedSizes.insert(pixelSize).second)
                framebufferLog()->warn(
                    "Output framebuffer of {}x{} exceeds the GPU limit of {}; the surface is skipped", width, height,
                    device.maxTextureSize());
            return std::nullopt;
        }
        auto framebuffer = gfx::OffscreenTarget::create(device, width, height, gfx::TextureFormat::bgra8);
        const GLenum status = glCheckNamedFramebufferStatus(framebuffer.target().framebuffer, GL_FRAMEBUFFER);
        // An incomplete framebuffer is destroyed with the local on return, and the next acquire at
        // that size tries again.
        if (status != GL_FRAMEBUFFER_COMPLETE) {
            if (m_loggedSizes.insert(pixelSize).second)
                framebufferLog()->warn(
                    "Output framebuffer of {}x{} could not be allocated (status 0x{:x}); the surface is skipped", width,
                    height, status);
            return std::nullopt;
        }
        m_framebuffer = std::move(framebuffer);
    }
    return m_framebuffer->target();
}

}  // namespace kel::rendering
