#pragma once

#include "platform/PixelBufferPool.h"
#include "rendering/OutputFramebuffer.h"
#include "rendering/SurfaceTarget.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace kel::rendering {

// A surface target for a window on a software rasteriser: the output pass is
// rendered into a framebuffer, read back into a pooled BGRA buffer (top row
// first, rendered upside down so no rows are swapped) and handed to a sink,
// which the window paints from on its own thread. The render thread never
// touches the window or the display connection.
//
// At most 3 buffers are out; when the sink still holds all of them the frame
// is skipped and counted, nothing waits. The pool is CPU memory and survives
// releaseGraphics. Threads as SurfaceTarget says; the sink runs on the
// render thread and must not block.
class ReadbackSurfaceTarget final : public SurfaceTarget {
public:
    using FrameSink = std::function<void(std::shared_ptr<const PixelBuffer>)>;
    static constexpr int kBuffersOut = 3;

    explicit ReadbackSurfaceTarget(FrameSink sink);
    ~ReadbackSurfaceTarget() override;

    void applySetup(std::shared_ptr<gfx::GlContext> device, std::optional<DrawableSize> drawableSize) override;
    DrawableSize drawableSize() const override;
    void setDrawableSize(DrawableSize size) override;
    bool isPresentable() const override;

    std::optional<gfx::FrameTarget> acquireFrame() override;
    void present() override;
    void abandonFrame() override;
    bool presentCopy(const gfx::FrameTarget& frame) override;
    std::optional<gfx::FrameTarget> presentedFrame() const override;
    void releaseGraphics() override;

    void setCaptureFrames(bool capture) override;
    std::shared_ptr<const PixelBuffer> lastCapturedFrame() const override;

    // The window's device-pixel ratio; frames are drawableSize × ratio.
    void setPixelRatio(double ratio);
    // The window: exposed and its native surface alive.
    void setPresentable(bool presentable);
    std::uint64_t framesDelivered() const { return m_delivered.load(); }
    std::uint64_t framesSkipped() const { return m_skipped.load(); }

private:
    const FrameSink m_sink;

    mutable std::mutex m_mutex;  // guards the fields below it; never held while rendering
    std::shared_ptr<gfx::GlContext> m_device;
    DrawableSize m_size;
    double m_pixelRatio = 1.0;
    bool m_presentable = true;
    bool m_capture = false;
    std::shared_ptr<const PixelBuffer> m_lastCaptured;

    std::atomic<std::uint64_t> m_delivered{0};
    std::atomic<std::uint64_t> m_skipped{0};

    // Render thread only.
    OutputFramebuffer m_framebuffer;
    std::unique_ptr<PixelBufferPool> m_pool;
    bool m_frameHeld = false;  // acquireFrame gave a frame not yet presented
    bool m_framePresented = false;  // the framebuffer holds the frame presented last

    // Reads `framebuffer` (top row first) into a pooled buffer and hands it
    // to the sink; counts a skip when the sink holds every buffer.
    void deliver(unsigned framebuffer, int width, int height);
};

}  // namespace kel::rendering
