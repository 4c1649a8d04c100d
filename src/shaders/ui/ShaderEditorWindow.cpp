/*
 * Hosts one view in a margin-free layout and is never deleted by closing; each close tells the
 * view's model it disappeared, then emits willClose for the window's owner.
 */
#include "shaders/ui/ShaderEditorWindow.h"

#include "shaders/ui/ShaderEditorView.h"

#include <QCloseEvent>
#include <QVBoxLayout>

namespace kel::shaders {

ShaderEditorWindow::ShaderEditorWindow()
    : QWidget(nullptr, kFlags)
{
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

void ShaderEditorWindow::setView(ShaderEditorView* view)
{
    m_view = view;
    layout()->addWidget(view);
}

void ShaderEditorWindow::closeEvent(QCloseEvent* event)
{
    event->accept();
    if (m_view)
        m_view->model().disappear();
    Q_EMIT willClose();
}

}  // namespace kel::shaders
