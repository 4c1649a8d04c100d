#include "rendering/OffscreenSurfaceTarget.h"

#include "platform/Log.h"
#include "platform/gfx/GlContext.h"
#include "platform/gfx/OffscreenTarget.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <vector>

namespace kel::rendering {

namespace {

const std::shared_ptr<spdlog::logger>& log()
{
    static const auto logger = kel::logger("RenderEngine");
    return logger;
}

// Reads the bound framebuffer's colour as BGRA with the top row first.
std::shared_ptr<const PixelBuffer> readBack(unsigned framebuffer, int width, int height)
{
    auto buffer = PixelBuffer::make(PixelFormat::bgra8, width, height);
    if (!buffer)
        return nullptr;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(buffer->bytesPerRow() / 4));
    glReadPixels(0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, buffer->data());
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    // GL stores the bottom row first.
    std::vector<std::uint8_t> swap(buffer->bytesPerRow());
    for (int top = 0, bottom = height - 1; top < bottom; ++top, --bottom) {
        std::copy_n(buffer->row(top), swap.size(), swap.data());
        std::copy_n(buffer->row(bottom), swap.size(), buffer->row(top));
        std::copy_n(swap.data(), swap.size(), buffer->row(bottom));
    }
    return std::move(*buffer).publish();
}

}  // namespace

OffscreenSurfaceTarget::OffscreenSurfaceTarget(DrawableSize size)
    : m_size(size)
{
}

OffscreenSurfaceTarget::~OffscreenSurfaceTarget() = default;

void OffscreenSurfaceTarget::applySetup(std::shared_ptr<gfx::GlContext> device,
                                        std::optional<DrawableSize> drawableSize)
{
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
        std::lock_guard lock(m_mutex);
        device = m_device;
        size = m_size;
    }
    if (!device || !device->isCurrent())
        return std::nullopt;
    const auto [width, height] = framePixelSize(size);
    if (m_framebuffer && (m_framebuffer->width() != width || m_framebuffer->height() != height ||
                          &m_framebuffer->texture()->context() != device.get()))
        m_framebuffer.reset();
    if (!m_framebuffer) {
        const auto pixelSize = std::make_pair(width, height);
        if (width > device->maxTextureSize() || height > device->maxTextureSize()) {
            if (m_loggedSizes.insert(pixelSize).second)
                log()->warn("Output framebuffer of {}x{} exceeds the GPU limit of {}; the surface is skipped", width,
                            height, device->maxTextureSize());
            return std::nullopt;
        }
        auto framebuffer = gfx::OffscreenTarget::create(*device, width, height, gfx::TextureFormat::rgba8);
        const GLenum status = glCheckNamedFramebufferStatus(framebuffer.target().framebuffer, GL_FRAMEBUFFER);
        if (status != GL_FRAMEBUFFER_COMPLETE) {
            if (m_loggedSizes.insert(pixelSize).second)
                log()->warn("Output framebuffer of {}x{} could not be allocated (status 0x{:x}); the surface is skipped",
                            width, height, status);
            return std::nullopt;
        }
        m_framebuffer = std::move(framebuffer);
    }
    return m_framebuffer->target();
}

void OffscreenSurfaceTarget::present()
{
    if (!m_framebuffer)
        return;
    glFlush();
    bool capture = false;
    {
        std::lock_guard lock(m_mutex);
        capture = m_capture;
    }
    std::shared_ptr<const PixelBuffer> frame;
    if (capture)
        frame = readBack(m_framebuffer->target().framebuffer, m_framebuffer->width(), m_framebuffer->height());
    std::lock_guard lock(m_mutex);
    if (capture)
        m_lastCaptured = std::move(frame);
    ++m_presentCount;
}

void OffscreenSurfaceTarget::releaseGraphics()
{
    m_framebuffer.reset();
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
