#include "app/OutputWindow.h"

#include <QPalette>

namespace kel::app {

OutputWindow::OutputWindow(rendering::OutputWindowView::Dependencies dependencies, QWidget* parent)
    : QMainWindow(parent)
    , m_view(new rendering::OutputWindowView(std::move(dependencies), this))
{
    setWindowTitle(QStringLiteral("Output"));
    // Black wherever the canvas is not drawn yet (a resize in flight).
    QPalette palette = m_view->palette();
    palette.setColor(QPalette::Window, Qt::black);
    m_view->setPalette(palette);
    m_view->setAutoFillBackground(true);
    setCentralWidget(m_view);
    resize(kDefaultWidth, kDefaultHeight);
}

}  // namespace kel::app
