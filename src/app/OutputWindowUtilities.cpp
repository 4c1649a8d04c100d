#include "app/OutputWindowUtilities.h"

#include <QApplication>
#include <QWidget>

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
        if (widget->windowFlags().testFlag(Qt::WindowStaysOnTopHint) == alwaysOnTop)
            continue;
        const bool wasVisible = widget->isVisible();
        widget->setWindowFlag(Qt::WindowStaysOnTopHint, alwaysOnTop);
        if (wasVisible)
            widget->show();
    }
}

}  // namespace kel::app
