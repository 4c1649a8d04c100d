#pragma once

#include "platform/gfx/OffscreenTarget.h"
#include "shaders/render/ShaderGpu.h"

namespace kel::shaders {

// An RGBA8 colour texture with its framebuffer, into which one shader frame
// is drawn. The texture releases through its context's deletion queue.
class GlShaderTarget final : public ShaderTarget {
public:
    explicit GlShaderTarget(gfx::OffscreenTarget target)
        : m_target(std::move(target))
    {
    }
    int width() const override { return m_target.width(); }
    int height() const override { return m_target.height(); }
    const gfx::OffscreenTarget& offscreen() const { return m_target; }

private:
    gfx::OffscreenTarget m_target;
};

}  // namespace kel::shaders
