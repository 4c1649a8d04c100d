/*
 * Builds the label kinds the settings rows share: plain wrapped labels, captions in a smaller font
 * and secondary colour, and group box titles whose ampersands show literally.
 */
#include "settings/ui/rows/SettingTexts.h"

#include "platform/ui/CaptionFont.h"

#include <QApplication>
#include <QLabel>

#include <algorithm>

namespace kel::settings {

QFont captionFont()
{
    return kel::captionFont();
}

QLabel* makePlainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    // A minimum width of 1 lets the layout shrink the label below the width of its longest word.
    label->setMinimumWidth(1);
    label->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    return label;
}

QLabel* makeSecondaryCaption(const QString& text, QWidget* parent)
{
    auto* label = makePlainLabel(text, parent);
    label->setFont(captionFont());
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QString groupBoxTitle(const QString& title)
{
    QString escaped = title;
    // Each "&" is doubled, so "R&D" shows as written instead of underlining the D.
    return escaped.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

}  // namespace kel::settings
