#include "app/OutputWindow.h"

#include <QMetaObject>
#include <QPalette>

namespace kel::app {

OutputWindow::OutputWindow(std::function<void()> onFirstShown, QWidget* parent)
    : QMainWindow(parent)
    , m_onFirstShown(std::move(onFirstShown))
{
    setWindowTitle(QStringLiteral("Output"));
    auto* canvas = new QWidget(this);
    QPalette palette = canvas->palette();
    palette.setColor(QPalette::Window, Qt::black);
    canvas->setPalette(palette);
    canvas->setAutoFillBackground(true);
    setCentralWidget(canvas);
    resize(kDefaultWidth, kDefaultHeight);
}

void OutputWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (m_didRunFirstShown || !m_onFirstShown)
        return;
    m_didRunFirstShown = true;
    QMetaObject::invokeMethod(this, [this] { m_onFirstShown(); }, Qt::QueuedConnection);
}

}  // namespace kel::app
