#pragma once

#include <memory>

namespace kel::gfx {
class GlContext;
}

namespace kel::rendering {
class MetalOutputSurface;
class ShaderFrameSource;
}  // namespace kel::rendering

namespace kel::shaders {

// What a shader preview session needs of the central state: attaching its
// surface with its own source to the render engine, detaching it, ending a
// stage of its source, and the engine's GL context. Main thread. The host
// outlives every session: editor windows close before the central state
// shuts down.
class ShaderPreviewHost {
public:
    virtual ~ShaderPreviewHost() = default;
    virtual void attachShaderPreviewSurface(const std::shared_ptr<rendering::MetalOutputSurface>& surface,
                                            const std::shared_ptr<rendering::ShaderFrameSource>& source) = 0;
    virtual void detachShaderPreviewSurface(const std::shared_ptr<rendering::MetalOutputSurface>& surface) = 0;
    virtual void clearStagedShaderPreviewSource(const std::shared_ptr<rendering::ShaderFrameSource>& source) = 0;
    // The GL context of the engine the host refers to (its metalDevice), null
    // while it refers to none.
    virtual std::shared_ptr<gfx::GlContext> renderEngineDevice() const = 0;
};

}  // namespace kel::shaders
