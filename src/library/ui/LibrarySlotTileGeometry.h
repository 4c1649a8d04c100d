#pragma once

#include "library/ui/LibrarySlotView.h"

#include <QFont>
#include <QRectF>
#include <QString>

#include <optional>
#include <vector>

namespace kel::library {

// Where each element of a slot tile goes, in the tile's own coordinates
// (108 × 84, origin top-left, y down). The painter draws into these
// rectangles and the grid hit-tests with them, so a click on the menu button
// and the button's pixels can never disagree. Text-sized elements depend on
// the fonts, hence on the application font. GUI thread (font metrics).
class LibrarySlotTileGeometry {
public:
    static constexpr int kWidth = 108;
    static constexpr int kHeight = 84;
    static constexpr qreal kTileRadius = 8;
    static constexpr qreal kThumbnailRadius = 6;
    static constexpr qreal kBadgeCircle = 21;
    static constexpr qreal kBadgeGlyph = 11;
    static constexpr qreal kLayerBadge = 16;
    static constexpr qreal kWarningDot = 11;
    static constexpr qreal kWarningGlyph = 7;
    static constexpr qreal kPlaceholderGlyph = 20;
    static constexpr qreal kMenuButton = 17;

    explicit LibrarySlotTileGeometry(const LibrarySlotView& view);

    static QRectF tile() { return {0, 0, kWidth, kHeight}; }
    static QRectF thumbnail() { return {4, 4, 100, 76}; }
    // The status or icon circle of the kind badge, top right.
    static QRectF kindCircle() { return {kWidth - 5 - kBadgeCircle, 5, kBadgeCircle, kBadgeCircle}; }
    // Right and bottom edges 6 inside the tile.
    static QRectF menuButton() { return {kWidth - 6 - kMenuButton, kHeight - 6 - kMenuButton, kMenuButton, kMenuButton}; }
    // The glyph of side `side` centred in `circle`.
    static QRectF glyphIn(const QRectF& circle, qreal side);

    // Fonts of the tile texts, all in pixel sizes so that a tile drawn into
    // an image matches one drawn on screen.
    static QFont captionPixelFont();
    static QFont durationFont();
    static QFont layerBadgeFont();

    QString numberText;
    QRectF numberCapsule;
    QRectF placeholderGlyph;
    QRectF placeholderText;
    std::vector<QRectF> layerBadges;
    // Video with a duration only.
    std::optional<QString> durationText;
    std::optional<QRectF> durationCapsule;
    // Video and shader: the icon circle; NDI and OMT: the status circle.
    std::optional<QRectF> badgeCircle;
    bool isStatusCircle = false;
    // Only for a network source whose source flag is false.
    std::optional<QRectF> warningDot;
};

}  // namespace kel::library
