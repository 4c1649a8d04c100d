#include "app/OutputWindowUtilities.h"

#include <QApplication>
#include <QWidget>
#include <QWindow>

namespace kel::app {

namespace {

bool isOutputWindow(const QWidget* widget)
{
    return widget->windowTitle() == QStringLiteral("Output");
}

}  // namespace

void closeOutputWindows()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (isOutputWindow(widget))
            widget->close();
    }
}

void setOutputWindowLevel(bool alwaysOnTop)
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (!isOutputWindow(widget))
            continue;
        const Qt::WindowFlags flags = widget->windowFlags().setFlag(Qt::WindowStaysOnTopHint, alwaysOnTop);
        if (flags == widget->windowFlags())
            continue;
        // QWidget::setWindowFlags() would re-create the native window, and
        // the canvas's child window (a window container) does not survive
        // that: the window would show black. The widget records the flags
        // for a later creation, and the existing native window gets them in
        // place (the window manager's "above" state).
        widget->overrideWindowFlags(flags);
        if (QWindow* window = widget->windowHandle())
            window->setFlags(flags);
    }
}

}  // namespace kel::app
