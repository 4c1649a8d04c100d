#pragma once

#include "rendering/SurfaceTarget.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <set>

class QWindow;

namespace kel::rendering {

// The swap-mode target of an OpenGL window: the engine's QtGlContext is
// made current on the window for one frame, draws into its default
// framebuffer and swaps.
//
// The render guard (m_guard) is held from acquireFrame to present or
// abandonFrame, and the GUI thread takes it before the native surface goes
// away (drawing into a window being destroyed kills the X connection). It is
// separate from the surface's lock and never held together with it.
// `exposed` and the pixel ratio are written by the window on the GUI thread.
class WindowSurfaceTarget final : public SurfaceTarget {
public:
    explicit WindowSurfaceTarget(QWindow* window);
    ~WindowSurfaceTarget() override;

    void applySetup(std::shared_ptr<gfx::GlContext> device, std::optional<DrawableSize> drawableSize) override;
    DrawableSize drawableSize() const override;
    void setDrawableSize(DrawableSize size) override;
    bool isPresentable() const override;

    std::optional<gfx::FrameTarget> acquireFrame() override;
    void present() override;
    void abandonFrame() override;
    void releaseGraphics() override;

    void setCaptureFrames(bool capture) override;
    std::shared_ptr<const PixelBuffer> lastCapturedFrame() const override;

    // GUI thread.
    void setExposed(bool exposed) { m_exposed = exposed; }
    void setPixelRatio(double ratio) { m_pixelRatio = ratio > 0 ? ratio : 1.0; }
    // Takes the guard (waiting for a frame in flight) and marks the native
    // surface alive or dead; `forgetWindow` also clears the window pointer.
    void setSurfaceAlive(bool alive, bool forgetWindow = false);

private:
    void endFrame(bool swap);

    std::mutex m_guard;  // the render guard
    QWindow* m_window;   // under m_guard
    bool m_surfaceAlive = false;  // under m_guard
    std::atomic<bool> m_exposed{false};
    std::atomic<double> m_pixelRatio{1.0};

    mutable std::mutex m_mutex;  // the fields below; short
    std::shared_ptr<gfx::GlContext> m_device;
    DrawableSize m_size;
    bool m_capture = false;
    std::shared_ptr<const PixelBuffer> m_lastCaptured;
    std::atomic<bool> m_aliveHint{false};  // m_surfaceAlive for isPresentable without the guard

    // Render thread only.
    bool m_holding = false;  // m_guard is locked by the render thread for a frame
    int m_heldWidth = 0;
    int m_heldHeight = 0;
    bool m_loggedDevice = false;
    bool m_loggedMakeCurrent = false;
};

}  // namespace kel::rendering
