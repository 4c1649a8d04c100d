#pragma once

#include "rendering/OutputFramebuffer.h"
#include "rendering/SurfaceTarget.h"

#include <memory>
#include <mutex>
#include <optional>

namespace kel::rendering {

// A surface target backed by a framebuffer with an RGBA8 colour texture of
// the drawable size (rounded, at least 1 × 1), for headless runs, tests and
// tools. The framebuffer is made at the first acquireFrame on the render
// thread, in the context given by applySetup, and made again when the size
// changes. present() flushes and, when capture is on, reads the frame back.
// It is always presentable unless a test hides it.
//
// Thread-safe as SurfaceTarget says. GL objects dropped off the render
// thread go onto the context's deletion list.
class OffscreenSurfaceTarget final : public SurfaceTarget {
public:
    explicit OffscreenSurfaceTarget(DrawableSize size = {});
    ~OffscreenSurfaceTarget() override;

    void applySetup(std::shared_ptr<gfx::GlContext> device, std::optional<DrawableSize> drawableSize) override;
    DrawableSize drawableSize() const override;
    void setDrawableSize(DrawableSize size) override;
    bool isPresentable() const override;

    std::optional<gfx::FrameTarget> acquireFrame() override;
    void present() override;
    // Nothing to undo: the frame is simply not counted or captured.
    void abandonFrame() override;
    void releaseGraphics() override;

    void setCaptureFrames(bool capture) override;
    std::shared_ptr<const PixelBuffer> lastCapturedFrame() const override;

    // For tests: a target that cannot present stands for a hidden window.
    void setPresentable(bool presentable);
    // The context of the last setup (null before one, or without a device).
    std::shared_ptr<gfx::GlContext> device() const;
    // How many frames were presented.
    int presentCount() const;

private:
    mutable std::mutex m_mutex;  // guards every field below; never held while rendering
    std::shared_ptr<gfx::GlContext> m_device;
    DrawableSize m_size;
    bool m_presentable = true;
    bool m_capture = false;
    int m_presentCount = 0;
    std::shared_ptr<const PixelBuffer> m_lastCaptured;

    OutputFramebuffer m_framebuffer;  // render thread only
};

}  // namespace kel::rendering
