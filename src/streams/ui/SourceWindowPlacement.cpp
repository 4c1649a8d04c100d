/*
 * Gives source windows their slot title and centres a window on the primary screen before showing
 * it in front.
 */
#include "streams/ui/SourceWindowPlacement.h"

#include <QGuiApplication>
#include <QScreen>

namespace kel::streams::ui {

QString sourceWindowTitle(const QString& kind, int slot)
{
    return kind + QStringLiteral(" \u2014 Slot ") + QString::number(slot);
}

void showCentred(QWidget& window)
{
    // With no primary screen the window keeps its position but is still shown and raised.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        window.move(available.center() - QPoint(window.width() / 2, window.height() / 2));
    }
    window.show();
    window.raise();
    window.activateWindow();
}

}  // namespace kel::streams::ui
