#pragma once

#include <QFont>
#include <QString>

class QLabel;
class QWidget;

namespace kel::settings {

// Text helpers shared by the settings rows. "Secondary" text is drawn in the
// palette's PlaceholderText role, so it follows palette changes by itself.

// The application font two points smaller, at least 8 points.
QFont captionFont();

// A label that never reads its text as markup and never widens its row:
// word-wrapped at spaces; a word longer than the row is cut, not allowed to
// push the window wider.
QLabel* makePlainLabel(const QString& text, QWidget* parent = nullptr);
QLabel* makeSecondaryCaption(const QString& text, QWidget* parent = nullptr);

// A group box title as written: "&" would otherwise mark a shortcut.
QString groupBoxTitle(const QString& title);

}  // namespace kel::settings
