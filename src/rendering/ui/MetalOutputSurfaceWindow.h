#pragma once

#include "platform/MainExecutor.h"
#include "platform/PixelBuffer.h"
#include "rendering/ui/WindowPresentMode.h"

#include <QWindow>

#include <memory>
#include <optional>
#include <vector>

class QBackingStore;

namespace kel::gfx {
class GlContext;
}

namespace kel::rendering {

class MetalOutputSurface;
class ReadbackSurfaceTarget;
class SurfaceTarget;
class WindowSurfaceTarget;

// How a surface window may differ.
struct SurfaceWindowOptions {
    int swapInterval = 0;  // swap mode only
    // Tests and the benchmark only; otherwise presentModeFor(device).
    std::optional<WindowPresentMode> forcedMode;
};

// A window that shows one output surface. It binds its target to the
// surface while its native surface exists, keeps the surface's drawable size
// equal to its own size in device-independent pixels (frames are that times
// the device-pixel ratio) and tells the target whether it can present.
//
// Copy mode (software rasterisers): a raster window; the render thread hands
// read-back frames to a mailbox that keeps only the newest and wakes the GUI
// thread once, which paints it through the backing store. Swap mode (GPUs):
// an OpenGL window drawn into and swapped by the render thread under the
// target's render guard, which the GUI thread takes before the native
// surface goes. The mode is fixed for the window's life.
//
// GUI thread; the surface is shared with the engine, which holds it weakly.
class MetalOutputSurfaceWindow final : public QWindow {
public:
    using Options = SurfaceWindowOptions;

    MetalOutputSurfaceWindow(std::shared_ptr<MetalOutputSurface> outputSurface,
                             std::shared_ptr<gfx::GlContext> metalDevice, std::shared_ptr<MainExecutor> mainExecutor,
                             Options options = {}, QWindow* parent = nullptr);
    ~MetalOutputSurfaceWindow() override;

    WindowPresentMode mode() const { return m_mode; }
    const std::shared_ptr<MetalOutputSurface>& outputSurface() const { return m_outputSurface; }
    std::shared_ptr<SurfaceTarget> target() const;
    // Copy mode: frames painted so far, and the paint times (ms) since the
    // last call, for the benchmark.
    std::uint64_t framesPainted() const { return m_framesPainted; }
    std::vector<double> takePaintTimesMs();

protected:
    bool event(QEvent* event) override;
    void exposeEvent(QExposeEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Mailbox;
    void surfaceCreated();
    void surfaceAboutToBeDestroyed();
    void syncDrawableSize();
    void updatePresentable();
    void paint();

    const std::shared_ptr<MetalOutputSurface> m_outputSurface;
    const std::shared_ptr<gfx::GlContext> m_metalDevice;
    const std::shared_ptr<MainExecutor> m_mainExecutor;
    const WindowPresentMode m_mode;

    std::shared_ptr<ReadbackSurfaceTarget> m_readback;  // copy mode
    std::shared_ptr<WindowSurfaceTarget> m_swapTarget;  // swap mode
    std::shared_ptr<Mailbox> m_mailbox;                 // copy mode
    std::unique_ptr<QBackingStore> m_backingStore;      // copy mode
    std::shared_ptr<const PixelBuffer> m_lastPainted;
    bool m_surfaceAlive = false;
    std::uint64_t m_framesPainted = 0;
    std::vector<double> m_paintTimesMs;
};

}  // namespace kel::rendering
