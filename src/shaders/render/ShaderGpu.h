#pragma once

#include "platform/gfx/Image.h"
#include "shaders/translate/GlslProgram.h"
#include "shaders/translate/KelUniformBlock.h"

#include <array>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace kel::shaders {

// A linked program of a translated shader, ready to draw. Immutable; shared
// between the sources that show the same text on one device.
class ShaderPipeline {
public:
    virtual ~ShaderPipeline() = default;
};

// A render target of a shader frame: a colour texture of a fixed size.
class ShaderTarget {
public:
    virtual ~ShaderTarget() = default;
    virtual int width() const = 0;
    virtual int height() const = 0;
};

// The GL work of drawing shader programs on one context: one per
// gfx::GlContext (an attachment made on first use), used only on the thread
// where that context is current. The helper processes draw with it.
class ShaderGpu {
public:
    enum class DrawResult { completed, notDrawn, failed };
    virtual ~ShaderGpu() = default;
    // The linked program for this text (from the cache), or the mapped
    // compiler and linker log.
    virtual std::variant<std::shared_ptr<const ShaderPipeline>, std::string> compile(const GlslProgram&) = 0;
    // Up to `count` targets of width × height; fewer (or none) when the
    // device refuses.
    virtual std::vector<std::shared_ptr<ShaderTarget>> makeTargets(int width, int height, int count) = 0;
    virtual DrawResult draw(const ShaderPipeline&, ShaderTarget&, const KelUniformBlock&,
                            std::span<const std::array<float, 4>> inputs) = 0;
    // The target's colour as a bottom-first texture leaf of the target's size.
    virtual gfx::Image image(const ShaderTarget&) = 0;
};

}  // namespace kel::shaders
