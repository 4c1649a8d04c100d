#pragma once

#include <QString>
#include <QWidget>

namespace kel::streams::ui {

// What both source windows share of their frame and placement. GUI thread.

// Titled, closable and minimisable, not resizable.
inline constexpr Qt::WindowFlags kSourceWindowFlags = Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                                                      Qt::WindowMinimizeButtonHint | Qt::CustomizeWindowHint;

// "<kind> — Slot <n>" (an em dash, the slot in plain decimal digits).
QString sourceWindowTitle(const QString& kind, int slot);

// Centres a new window on the primary screen's available area and shows it
// in front.
void showCentred(QWidget& window);

}  // namespace kel::streams::ui
