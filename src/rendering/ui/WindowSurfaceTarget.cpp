/*
 * Carries a swap-mode frame through a window's native surface. acquireFrame locks the render guard
 * and makes the engine's Qt context current on the window. On success it leaves the guard locked
 * until present, abandonFrame or releaseGraphics calls endFrame. endFrame may read the frame back,
 * then swaps, makes the context current without the window and unlocks. Device, size and capture
 * settings are copied out under the short m_mutex, so the guard is never awaited while m_mutex is
 * held. setSurfaceAlive takes the guard on the GUI thread and so waits for any frame in flight.
 */
#include "rendering/ui/WindowSurfaceTarget.h"

#include "platform/Log.h"
#include "platform/gfx/qt/QtGlContext.h"
#include "rendering/FramebufferReadback.h"

#include <QWindow>

namespace kel::rendering {

namespace {

// Made once, on first use, and shared by every target.
const std::shared_ptr<spdlog::logger>& log()
{
    static const auto logger = kel::logger("RenderEngine");
    return logger;
}

}  // namespace

WindowSurfaceTarget::WindowSurfaceTarget(QWindow* window)
    : m_window(window)
{
}

WindowSurfaceTarget::~WindowSurfaceTarget() = default;

// The device is always replaced, even by null; the size changes only when one is given.
void WindowSurfaceTarget::applySetup(std::shared_ptr<gfx::GlContext> device, std::optional<DrawableSize> drawableSize)
{
    std::lock_guard lock(m_mutex);
    m_device = std::move(device);
    if (drawableSize)
        m_size = *drawableSize;
}

DrawableSize WindowSurfaceTarget::drawableSize() const
{
    std::lock_guard lock(m_mutex);
    return m_size;
}

void WindowSurfaceTarget::setDrawableSize(DrawableSize size)
{
    std::lock_guard lock(m_mutex);
    m_size = size;
}

// Reads atomics only, so it never waits on a frame that holds the guard.
bool WindowSurfaceTarget::isPresentable() const
{
    return m_exposed && m_aliveHint;
}

// Locking here blocks until a held frame's endFrame unlocks, so no frame is drawing into the
// window once this returns.
void WindowSurfaceTarget::setSurfaceAlive(bool alive, bool forgetWindow)
{
    std::lock_guard guard(m_guard);
    m_surfaceAlive = alive;
    m_aliveHint = alive;
    if (forgetWindow)
        m_window = nullptr;
}

std::optional<gfx::FrameTarget> WindowSurfaceTarget::acquireFrame()
{
    // std::mutex is not recursive, so the held frame must release the guard before it is locked
    // again below.
    if (m_holding) {
        log()->warn("A window frame was acquired again before it ended; the held frame is dropped");
        endFrame(false);
    }
    // Copied before the guard is taken, so that m_mutex is not held while waiting for the GUI
    // thread.
    std::shared_ptr<gfx::GlContext> device;
    DrawableSize size;
    {
        std::lock_guard lock(m_mutex);
        device = m_device;
        size = m_size;
    }
    m_guard.lock();
    // Every failing path unlocks before returning; the guard stays locked only when a frame is
    // handed out.
    if (!m_window || !m_surfaceAlive || !m_exposed) {
        m_guard.unlock();
        return std::nullopt;
    }
    auto* context = dynamic_cast<gfx::QtGlContext*>(device.get());
    if (!context) {
        m_guard.unlock();
        // Warns only once per target; later failures stay silent.
        if (!m_loggedDevice) {
            m_loggedDevice = true;
            log()->warn("A swapping window needs the engine's Qt context; the window stays black");
        }
        return std::nullopt;
    }
    // On failure the context is made current without the window before the guard is released.
    if (!context->makeCurrentOn(*m_window)) {
        if (!m_loggedMakeCurrent) {
            m_loggedMakeCurrent = true;
            log()->warn("The engine's context could not be made current on a window; the window is skipped");
        }
        context->makeCurrent();
        m_guard.unlock();
        return std::nullopt;
    }
    // The held size is kept so that endFrame reads back exactly the area this frame drew into.
    const auto [width, height] = framePixelSize(size, m_pixelRatio.load());
    m_holding = true;
    m_heldWidth = width;
    m_heldHeight = height;
    return gfx::FrameTarget{context->defaultFramebufferObject(), width, height};
}

void WindowSurfaceTarget::present()
{
    if (m_holding)
        endFrame(true);
}

void WindowSurfaceTarget::abandonFrame()
{
    if (m_holding)
        endFrame(false);
}

// Entered with the guard locked by acquireFrame. It swaps only when asked, the device is still a
// Qt context and the window has not been forgotten. A failed readback leaves the previous captured
// frame in place.
void WindowSurfaceTarget::endFrame(bool swap)
{
    std::shared_ptr<gfx::GlContext> device;
    bool capture = false;
    {
        std::lock_guard lock(m_mutex);
        device = m_device;
        capture = m_capture;
    }
    auto* context = dynamic_cast<gfx::QtGlContext*>(device.get());
    if (swap && context && m_window) {
        if (capture) {
            auto buffer = PixelBuffer::make(PixelFormat::bgra8, m_heldWidth, m_heldHeight);
            if (buffer && readFramebufferBGRA(context->defaultFramebufferObject(), m_heldWidth, m_heldHeight, *buffer,
                                              true)) {
                std::lock_guard lock(m_mutex);
                m_lastCaptured = std::move(*buffer).publish();
            }
        }
        context->swapBuffers(*m_window);
    }
    // Runs even without a swap, so an abandoned frame also leaves the window's surface.
    if (context)
        context->makeCurrent();
    m_holding = false;
    m_guard.unlock();
}

// A held frame is ended first, so the guard is unlocked. Once the device is dropped, acquireFrame
// returns none.
void WindowSurfaceTarget::releaseGraphics()
{
    if (m_holding)
        endFrame(false);
    std::lock_guard lock(m_mutex);
    m_device.reset();
}

void WindowSurfaceTarget::setCaptureFrames(bool capture)
{
    std::lock_guard lock(m_mutex);
    m_capture = capture;
}

std::shared_ptr<const PixelBuffer> WindowSurfaceTarget::lastCapturedFrame() const
{
    std::lock_guard lock(m_mutex);
    return m_lastCaptured;
}

}  // namespace kel::rendering
