#pragma once

#include "rendering/ui/MetalOutputSurfaceWindow.h"

#include <QWidget>

#include <memory>

namespace kel::rendering {

// An embeddable widget showing one output surface: a window container
// around a MetalOutputSurfaceWindow that fills it (no margins). The output
// window and the shader editor's previews use it. Destroying it detaches
// the surface from its target. GUI thread.
class MetalOutputSurfaceView final : public QWidget {
public:
    MetalOutputSurfaceView(std::shared_ptr<MetalOutputSurface> outputSurface,
                           std::shared_ptr<gfx::GlContext> metalDevice, std::shared_ptr<MainExecutor> mainExecutor,
                           MetalOutputSurfaceWindow::Options options = {}, QWidget* parent = nullptr);
    ~MetalOutputSurfaceView() override;

    const std::shared_ptr<MetalOutputSurface> outputSurface;
    const std::shared_ptr<gfx::GlContext> metalDevice;

    // For tests.
    MetalOutputSurfaceWindow* surfaceWindow() const { return m_window; }

private:
    MetalOutputSurfaceWindow* m_window;  // owned by its container
};

}  // namespace kel::rendering
