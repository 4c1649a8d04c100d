#pragma once

#include "rendering/SurfaceTarget.h"
#include "rendering/model/OutputScalingMode.h"

#include <memory>
#include <mutex>
#include <optional>

namespace kel::gfx {
class GlContext;
}

namespace kel::rendering {

class ShaderFrameSource;

// A picture laid over one output only (the output window's statistics): BGRA
// premultiplied, its top-left corner at `offsetX`, `offsetY` drawable units
// from the drawable's top-left, one pixel per drawable unit.
struct SurfaceOverlay {
    std::shared_ptr<const PixelBuffer> image;
    double offsetX = 0;
    double offsetY = 0;
};

// One place the render engine draws into: the output window, the full-screen
// output on an external display, a shader editor's preview. It binds the
// target that backs the view (held weakly) to the engine and carries the few
// per-output settings the engine reads each frame.
//
// Shared by the main thread (views, output window, central state) and the
// render thread. Every field is read and written under `m_lock`, held only to
// copy or replace fields, never while rendering or while calling the target.
// Owned by its creator (the application, an external output session, a
// shader preview session); the engine holds it weakly.
class MetalOutputSurface {
public:
    MetalOutputSurface() = default;
    MetalOutputSurface(const MetalOutputSurface&) = delete;
    MetalOutputSurface& operator=(const MetalOutputSurface&) = delete;

    // Stores the engine's context (null: none) and applies the target setup
    // to the attached target, if any.
    void configure(std::shared_ptr<gfx::GlContext> device);
    // Binds the target (weakly) and applies the setup to it.
    void attach(const std::shared_ptr<SurfaceTarget>& target);
    // Null forgets the target; otherwise only the attached one is forgotten.
    void detach(const std::shared_ptr<SurfaceTarget>& target);

    // The view's size report: each axis raised to at least 1, kept as the
    // cached size and handed to the target.
    void syncDrawableSize(DrawableSize size);

    void setCachedDrawableSize(DrawableSize size);
    void setScalingModeOverride(std::optional<OutputScalingMode> mode);
    void setShaderPreviewSource(std::shared_ptr<ShaderFrameSource> source);
    void setOverlay(std::optional<SurfaceOverlay> overlay);

    // What the engine reads each frame.
    // The target's drawable size while a target exists, else the cached size.
    DrawableSize drawableSize() const;
    std::shared_ptr<SurfaceTarget> target() const;
    std::optional<OutputScalingMode> scalingModeOverride() const;
    std::shared_ptr<ShaderFrameSource> shaderPreviewSource() const;
    std::optional<SurfaceOverlay> overlay() const;
    std::shared_ptr<gfx::GlContext> configuredDevice() const;
    DrawableSize cachedDrawableSize() const;

private:
    void applySetup(const std::shared_ptr<SurfaceTarget>& target, std::shared_ptr<gfx::GlContext> device,
                    DrawableSize cachedSize);

    // Held across reading the size and handing it to the target, by
    // configure, attach and syncDrawableSize: the render thread configures
    // while the main thread resizes, and a size read before a resize must
    // not reach the target after it (the target would keep the old size
    // until the next resize). Taken before m_lock, never inside it.
    std::mutex m_applyLock;
    mutable std::mutex m_lock;  // guards every field below
    std::weak_ptr<SurfaceTarget> m_metalLayer;
    std::shared_ptr<gfx::GlContext> m_configuredDevice;
    DrawableSize m_cachedDrawableSize;  // used while no target is attached, and for a new target
    std::optional<OutputScalingMode> m_cachedScalingModeOverride;
    std::shared_ptr<ShaderFrameSource> m_cachedShaderPreviewSource;
    std::optional<SurfaceOverlay> m_overlay;
};

}  // namespace kel::rendering
