#pragma once

#include "rendering/model/OutputScalingMode.h"
#include "rendering/model/RenderPerformanceSnapshot.h"
#include "rendering/model/RenderStateStore.h"

#include <functional>
#include <memory>

namespace kel::gfx {
class GlContext;
}

namespace kel::rendering {

class MetalOutputSurface;
class ShaderFrameSource;

// What the central state and the shader preview ask of the render engine;
// RenderEngine implements it, tests put a fake in its place. Every operation
// may be called from any thread and returns at once.
//
// Ownership: the owners hold the engine by std::shared_ptr and destroy it on
// the main thread; the central state holds it weakly.
class RenderEngineControlling {
public:
    using PerformanceCallback = std::function<void(const RenderPerformanceSnapshot&)>;

    virtual ~RenderEngineControlling() = default;

    // Each axis is max(value, 1).
    virtual void setLogicalCanvasSize(double width, double height) = 0;
    virtual void setScalingMode(OutputScalingMode mode) = 0;
    virtual void attachOutputSurface(const std::shared_ptr<MetalOutputSurface>& surface) = 0;
    // Null detaches every surface.
    virtual void detachOutputSurface(const std::shared_ptr<MetalOutputSurface>& surface) = 0;
    virtual void setStagedShaderPreviewSource(std::shared_ptr<ShaderFrameSource> source) = 0;
    // Clears the staged preview only if it is `source` (identity).
    virtual void clearStagedShaderPreviewSource(const std::shared_ptr<ShaderFrameSource>& source) = 0;
    // Where render snapshots are stored; the same store for the engine's life.
    virtual const std::shared_ptr<RenderStateStore>& stateStore() const = 0;
    // The engine's GL context; null when it could not be made.
    virtual const std::shared_ptr<gfx::GlContext>& metalDevice() const = 0;
    // The statistics of each frame, delivered on the main thread; null
    // clears. An engine that measures nothing (a test fake) may ignore it.
    virtual void setOnPerformanceUpdate(PerformanceCallback callback) { (void)callback; }
};

}  // namespace kel::rendering
