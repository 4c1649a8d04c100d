#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

namespace kel {

// The symbols the windows show beside titles and notes: the project's own
// glyphs (compiled in, 16 × 16 outlines), tinted like template images. The
// desktop's icon theme is never consulted, so every machine shows the same.
// Later windows add their symbols here. GUI thread only (QPixmap).
enum class SystemSymbol {
    gear,
    display,
    network,
    connectedPoints,
    infoCircle,
    photoOnRectangle,
    film,
    shaderScript,
    videoCamera,
    antennaWaves,
    exclamationMark,
    ellipsis,
    xmarkOctagon,
    wifiSlash,
    exclamationMarkTriangle,
};

// The glyph drawn at `side` logical pixels for `devicePixelRatio` and filled
// with `tint` (the glyph's coverage becomes the alpha). A glyph that cannot be
// rendered gives a null pixmap and one warning naming it (category
// "SystemSymbols").
QPixmap symbolPixmap(SystemSymbol symbol, int side, const QColor& tint, qreal devicePixelRatio);

// An icon drawing the glyph afresh at whatever size and ratio it is asked
// for; in disabled mode at 40 % opacity. Null when the glyph cannot be
// rendered.
QIcon symbolIcon(SystemSymbol symbol, const QColor& tint);

}  // namespace kel
