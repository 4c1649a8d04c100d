#include "platform/ui/BringToFront.h"

#include <QWidget>
#include <QWindow>

namespace kel {

void bringToFront(QWidget& window)
{
    if (window.isMinimized())
        window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    window.show();
    window.raise();
    window.activateWindow();
}

void bringToFront(QWindow& window)
{
    if (window.windowStates() & Qt::WindowMinimized)
        window.setWindowStates(window.windowStates() & ~Qt::WindowMinimized);
    // setVisible, not show(): show() would pick the platform's default state
    // and could drop full screen.
    window.setVisible(true);
    window.raise();
    window.requestActivate();
}

}  // namespace kel
