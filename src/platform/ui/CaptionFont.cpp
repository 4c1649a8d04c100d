/*
 * Derives the caption font from the application font.
 */
#include "platform/ui/CaptionFont.h"

#include <QGuiApplication>

#include <algorithm>

namespace kel {

namespace {
constexpr qreal kCaptionStep = 2.0;
constexpr qreal kCaptionMinimum = 8.0;
}  // namespace

QFont captionFont()
{
    QFont font = QGuiApplication::font();
    // A pixel-sized font reports −1 points and stays as it is; 9 points becomes 8, not 7.
    if (font.pointSizeF() > 0)
        font.setPointSizeF(std::max(font.pointSizeF() - kCaptionStep, kCaptionMinimum));
    return font;
}

}  // namespace kel
