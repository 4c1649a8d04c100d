/*
 * Wraps a freshly created texture as an offscreen target and reports its framebuffer and size as a
 * FrameTarget.
 */
#include "platform/gfx/OffscreenTarget.h"

namespace kel::gfx {

OffscreenTarget OffscreenTarget::create(GlContext& context, int width, int height, TextureFormat format)
{
    // The pixel format defaults to rgba8 in the header; width and height are passed to
    // Texture::create unchanged.
    return OffscreenTarget(Texture::create(context, width, height, format));
}

FrameTarget OffscreenTarget::target() const
{
    return {m_texture->framebuffer(), m_texture->width(), m_texture->height()};
}

}  // namespace kel::gfx
