#pragma once

#include "platform/gfx/FrameTarget.h"
#include "platform/gfx/Texture.h"

#include <memory>

namespace kel::gfx {

// A framebuffer with its own colour texture, for rendering off screen (tests,
// the canvas, read-backs). Render thread only, context current when made;
// the texture keeps living for as long as someone holds it.
class OffscreenTarget {
public:
    static OffscreenTarget create(GlContext& context, int width, int height,
                                  TextureFormat format = TextureFormat::rgba8);

    FrameTarget target() const;
    const std::shared_ptr<Texture>& texture() const { return m_texture; }
    int width() const { return m_texture->width(); }
    int height() const { return m_texture->height(); }

private:
    explicit OffscreenTarget(std::shared_ptr<Texture> texture)
        : m_texture(std::move(texture))
    {
    }
    std::shared_ptr<Texture> m_texture;
};

}  // namespace kel::gfx
