/*
 * Keeps a headless surface's settings (context, drawable size, presentability, capture flag,
 * present count and last capture) under one mutex, while the framebuffer itself sits in an
 * OutputFramebuffer that only the render thread touches. acquireFrame copies the context and size,
 * then asks the framebuffer for a target of that pixel size. present flushes, can read the pixels
 * back, and counts the frame. Setters only take the mutex, so they can run while a frame is drawn
 * and take effect at the next acquire.
 */
#include "rendering/OffscreenSurfaceTarget.h"

#include "platform/gfx/GlContext.h"
#include "rendering/FramebufferReadback.h"

#include <epoxy/gl.h>

namespace kel::rendering {


OffscreenSurfaceTarget::OffscreenSurfaceTarget(DrawableSize size)
    : m_size(size)
{
}

OffscreenSurfaceTarget::~OffscreenSurfaceTarget() = default;

void OffscreenSurfaceTarget::applySetup(std::shared_ptr<gfx::GlContext> device,
                                        std::optional<DrawableSize> drawableSize)
{
    // The context is always replaced, so passing null detaches it; a size of nullopt keeps the
    // current size.
    std::lock_guard lock(m_mutex);
    m_device = std::move(device);
    if (drawableSize)
        m_size = *drawableSize;
}

DrawableSize OffscreenSurfaceTarget::drawableSize() const
{
    std::lock_guard lock(m_mutex);
    return m_size;
}

void OffscreenSurfaceTarget::setDrawableSize(DrawableSize size)
{
    std::lock_guard lock(m_mutex);
    m_size = size;
}

bool OffscreenSurfaceTarget::isPresentable() const
{
    std::lock_guard lock(m_mutex);
    return m_presentable;
}

void OffscreenSurfaceTarget::setPresentable(bool presentable)
{
    std::lock_guard lock(m_mutex);
    m_presentable = presentable;
}

std::shared_ptr<gfx::GlContext> OffscreenSurfaceTarget::device() const
{
    std::lock_guard lock(m_mutex);
    return m_device;
}

int OffscreenSurfaceTarget::presentCount() const
{
    std::lock_guard lock(m_mutex);
    return m_presentCount;
}

std::optional<gfx::FrameTarget> OffscreenSurfaceTarget::acquireFrame()
{
    std::shared_ptr<gfx::GlContext> device;
    DrawableSize size;
    {
        // The values are copied under the lock and used after it, so no GL work runs while the
        // mutex is held.
        std::lock_guard lock(m_mutex);
        device = m_device;
        size = m_size;
    }
    // With no context, or one not current on this thread, there is no frame, and the framebuffer
    // is left as it was.
    if (!device || !device->isCurrent())
        return std::nullopt;
    const auto [width, height] = framePixelSize(size);
    return m_framebuffer.acquire(*device, width, height);
}

void OffscreenSurfaceTarget::present()
{
    const auto& framebuffer = m_framebuffer.current();
    if (!framebuffer)
        return;
    // glFlush submits the frame's queued commands without waiting for them to finish.
    glFlush();
    bool capture = false;
    {
        std::lock_guard lock(m_mutex);
        capture = m_capture;
    }
    std::shared_ptr<const PixelBuffer> frame;
    // The readback runs without the lock, and the lock is taken again only to store and count. A
    // capture that was on here is stored even if it is turned off meanwhile, and a failed
    // allocation or readback stores null over the previous capture.
    if (capture) {
        auto buffer = PixelBuffer::make(PixelFormat::bgra8, framebuffer->width(), framebuffer->height());
        if (buffer && readFramebufferBGRA(framebuffer->target().framebuffer, framebuffer->width(),
                                          framebuffer->height(), *buffer, true))
            frame = std::move(*buffer).publish();
    }
    std::lock_guard lock(m_mutex);
    if (capture)
        m_lastCaptured = std::move(frame);
    // Counted whenever a framebuffer exists, whether or not a capture succeeded.
    ++m_presentCount;
}

void OffscreenSurfaceTarget::abandonFrame() {}

void OffscreenSurfaceTarget::releaseGraphics()
{
    // The framebuffer is render-thread state, so it is dropped outside the lock; the context is
    // dropped after it.
    m_framebuffer.release();
    std::lock_guard lock(m_mutex);
    m_device.reset();
}

void OffscreenSurfaceTarget::setCaptureFrames(bool capture)
{
    std::lock_guard lock(m_mutex);
    m_capture = capture;
}

std::shared_ptr<const PixelBuffer> OffscreenSurfaceTarget::lastCapturedFrame() const
{
    std::lock_guard lock(m_mutex);
    return m_lastCaptured;
}

}  // namespace kel::rendering
