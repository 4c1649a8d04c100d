/*
 * Renders each frame into an OutputFramebuffer sized by the pixel ratio, copies it into a pooled
 * pixel buffer and passes it to the sink. Two render-thread flags track the frame: m_frameHeld
 * runs from a successful acquireFrame until present, presentCopy or abandonFrame. m_framePresented
 * holds while the framebuffer contains the frame delivered from it last. presentCopy delivers a
 * matching frame from another framebuffer directly. Settings shared with other threads sit under
 * the mutex, and the counters are atomics.
 */
#include "rendering/ReadbackSurfaceTarget.h"

#include "platform/gfx/GlContext.h"
#include "rendering/FramebufferReadback.h"

namespace kel::rendering {

ReadbackSurfaceTarget::ReadbackSurfaceTarget(FrameSink sink)
    : m_sink(std::move(sink))
{
}

ReadbackSurfaceTarget::~ReadbackSurfaceTarget() = default;

void ReadbackSurfaceTarget::applySetup(std::shared_ptr<gfx::GlContext> device, std::optional<DrawableSize> drawableSize)
{
    std::lock_guard lock(m_mutex);
    m_device = std::move(device);
    if (drawableSize)
        m_size = *drawableSize;
}

DrawableSize ReadbackSurfaceTarget::drawableSize() const
{
    std::lock_guard lock(m_mutex);
    return m_size;
}

void ReadbackSurfaceTarget::setDrawableSize(DrawableSize size)
{
    std::lock_guard lock(m_mutex);
    m_size = size;
}

bool ReadbackSurfaceTarget::isPresentable() const
{
    std::lock_guard lock(m_mutex);
    return m_presentable;
}

void ReadbackSurfaceTarget::setPresentable(bool presentable)
{
    std::lock_guard lock(m_mutex);
    m_presentable = presentable;
}

void ReadbackSurfaceTarget::setPixelRatio(double ratio)
{
    std::lock_guard lock(m_mutex);
    // Zero, negative and NaN ratios all fall back to 1.0, because the comparison is false for each
    // of them.
    m_pixelRatio = ratio > 0 ? ratio : 1.0;
}

std::optional<gfx::FrameTarget> ReadbackSurfaceTarget::acquireFrame()
{
    std::shared_ptr<gfx::GlContext> device;
    DrawableSize size;
    double ratio = 1.0;
    {
        std::lock_guard lock(m_mutex);
        device = m_device;
        size = m_size;
        ratio = m_pixelRatio;
    }
    // Both flags are cleared before any early return. After a failed acquire, present() delivers
    // nothing and presentedFrame() answers none.
    m_frameHeld = false;
    m_framePresented = false;
    if (!device || !device->isCurrent())
        return std::nullopt;
    // For example, a drawable of 800 × 600 with a ratio of 2 asks the framebuffer for 1600 × 1200
    // pixels.
    const auto [width, height] = framePixelSize(size, ratio);
    auto frame = m_framebuffer.acquire(*device, width, height);
    if (!frame)
        return std::nullopt;
    frame->topRowFirst = true;
    m_frameHeld = true;
    return frame;
}

void ReadbackSurfaceTarget::present()
{
    const auto& framebuffer = m_framebuffer.current();
    // Without a held frame, for example after abandonFrame or a failed acquire, the stale
    // framebuffer is not delivered again.
    if (!m_frameHeld || !framebuffer)
        return;
    m_frameHeld = false;
    m_framePresented = true;
    deliver(framebuffer->target().framebuffer, framebuffer->width(), framebuffer->height());
}

bool ReadbackSurfaceTarget::presentCopy(const gfx::FrameTarget& frame)
{
    DrawableSize size;
    double ratio = 1.0;
    bool presentable = false;
    {
        std::lock_guard lock(m_mutex);
        size = m_size;
        ratio = m_pixelRatio;
        presentable = m_device && m_device->isCurrent();
    }
    const auto [width, height] = framePixelSize(size, ratio);
    // The copy is taken only when it matches this target exactly: the same pixel size, top row
    // first, and a context current on this thread. m_presentable is not checked, and on false no
    // state changes.
    if (!presentable || !frame.topRowFirst || frame.width != width || frame.height != height)
        return false;
    m_frameHeld = false;
    m_framePresented = false;  // the frame is not in this target's framebuffer
    deliver(frame.framebuffer, width, height);
    return true;
}

void ReadbackSurfaceTarget::deliver(unsigned framebuffer, int width, int height)
{
    // The pool is rebuilt only when the frame size changes.
    if (!m_pool || m_pool->width() != width || m_pool->height() != height)
        m_pool = std::make_unique<PixelBufferPool>(PixelFormat::bgra8, width, height, kBuffersOut);
    std::optional<WritablePixelBuffer> buffer = m_pool->acquire();
    // No free buffer means the sink still holds all kBuffersOut of them, so the frame is skipped
    // and counted without waiting.
    if (!buffer) {
        ++m_skipped;
        return;
    }
    // A failed readback is neither delivered nor counted as skipped.
    if (!readFramebufferBGRA(framebuffer, width, height, *buffer, false))
        return;
    std::shared_ptr<const PixelBuffer> frame = std::move(*buffer).publish();
    {
        std::lock_guard lock(m_mutex);
        // The capture keeps a second reference to the same buffer the sink receives.
        if (m_capture)
            m_lastCaptured = frame;
    }
    // Counted before the sink runs, and counted even when there is no sink.
    ++m_delivered;
    if (m_sink)
        m_sink(std::move(frame));
}

void ReadbackSurfaceTarget::abandonFrame()
{
    // acquireFrame has already cleared m_framePresented, so after an abandoned frame
    // presentedFrame() answers none.
    m_frameHeld = false;
}

std::optional<gfx::FrameTarget> ReadbackSurfaceTarget::presentedFrame() const
{
    const auto& framebuffer = m_framebuffer.current();
    if (!m_framePresented || !framebuffer)
        return std::nullopt;
    gfx::FrameTarget frame = framebuffer->target();
    // Marked top row first, like the frames acquireFrame hands out from this same framebuffer.
    frame.topRowFirst = true;
    return frame;
}

void ReadbackSurfaceTarget::releaseGraphics()
{
    // The flags go with the framebuffer, so present() and presentedFrame() answer nothing until
    // the next acquire. The pool is CPU memory and is kept.
    m_frameHeld = false;
    m_framePresented = false;
    m_framebuffer.release();
    std::lock_guard lock(m_mutex);
    m_device.reset();
}

void ReadbackSurfaceTarget::setCaptureFrames(bool capture)
{
    std::lock_guard lock(m_mutex);
    m_capture = capture;
}

std::shared_ptr<const PixelBuffer> ReadbackSurfaceTarget::lastCapturedFrame() const
{
    std::lock_guard lock(m_mutex);
    return m_lastCaptured;
}

}  // namespace kel::rendering
