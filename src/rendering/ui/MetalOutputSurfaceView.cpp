/*
 * An embeddable widget that shows one output surface by wrapping a MetalOutputSurfaceWindow in a
 * window container. The window is created in the initializer from the two public members, which
 * are declared before m_window and so are already set.
 */
#include "rendering/ui/MetalOutputSurfaceView.h"

#include "rendering/MetalOutputSurface.h"

#include <QVBoxLayout>

namespace kel::rendering {

MetalOutputSurfaceView::MetalOutputSurfaceView(std::shared_ptr<MetalOutputSurface> surface,
                                               std::shared_ptr<gfx::GlContext> device,
                                               std::shared_ptr<MainExecutor> mainExecutor,
                                               MetalOutputSurfaceWindow::Options options, QWidget* parent)
    : QWidget(parent)
    , outputSurface(std::move(surface))
    , metalDevice(std::move(device))
    , m_window(new MetalOutputSurfaceWindow(outputSurface, metalDevice, std::move(mainExecutor), options))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // createWindowContainer makes the container own the window, which is why m_window is a raw
    // pointer here.
    QWidget* container = QWidget::createWindowContainer(m_window, this);
    container->setMinimumSize(1, 1);
    layout->addWidget(container);
}

// The body runs before QWidget destroys its children, so the container and m_window are still
// alive when target() is called.
MetalOutputSurfaceView::~MetalOutputSurfaceView()
{
    outputSurface->detach(m_window->target());
}

}  // namespace kel::rendering
