/*
 * Computes where each element of one slot tile goes, from that slot's view. Fixed elements (tile,
 * thumbnail, kind circle, menu button) are static rectangles. The constructor measures the number,
 * the placeholder text and the duration with the same pixel fonts the painter draws them in. It
 * lays the layer badges out in a row from the top left. It fills in the kind badge only for video,
 * shader, NDI and OMT, adding the warning dot when a network source's flag is false.
 */
#include "library/ui/LibrarySlotTileGeometry.h"

#include "platform/ui/CaptionFont.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QScreen>

#include <cmath>

namespace kel::library {

namespace {

constexpr qreal kEdge = 5;             // badges from the tile's top edges
constexpr qreal kNumberInset = 6;      // the number capsule from the bottom-left edges
constexpr qreal kNumberPadX = 6;
constexpr qreal kNumberPadY = 3;
constexpr qreal kDurationPadX = 4;
constexpr qreal kDurationPadY = 2;
constexpr qreal kRowSpacing = 3;       // between badges in a row
constexpr qreal kPlaceholderSpacing = 4;
constexpr qreal kWarningOffset = 3;

// Point sizes become pixel sizes at the screen's logical resolution, so the
// same font results whether a tile is drawn into an image or a widget.
QFont inPixels(QFont font)
{
    // A font that already has a pixel size is kept as it is.
    if (font.pixelSize() > 0)
        return font;
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a screen 96 dpi is assumed, so 9 pt becomes 9 × 96 / 72 = 12 px. Sizes round to the
    // nearest pixel and never go below 1.
    const qreal dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(font.pointSizeF() * dpi / 72.0))));
    return font;
}

QFont applicationFontOfPixels(int pixels, QFont::Weight weight)
{
    QFont font = QGuiApplication::font();
    // Keeps the application font's family and style but fixes its size in pixels, so it does not
    // follow the screen's resolution.
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

QSizeF textSize(const QFont& font, const QString& text)
{
    const QFontMetricsF metrics(font);
    return {metrics.horizontalAdvance(text), metrics.height()};
}

}  // namespace

QRectF LibrarySlotTileGeometry::glyphIn(const QRectF& circle, qreal side)
{
    return {circle.center().x() - side / 2, circle.center().y() - side / 2, side, side};
}

QFont LibrarySlotTileGeometry::captionPixelFont()
{
    return inPixels(captionFont());
}

QFont LibrarySlotTileGeometry::durationFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // 7 px whatever point size the system fixed font has.
    font.setPixelSize(7);
    font.setWeight(QFont::Medium);
    return font;
}

QFont LibrarySlotTileGeometry::layerBadgeFont()
{
    return applicationFontOfPixels(9, QFont::Bold);
}

LibrarySlotTileGeometry::LibrarySlotTileGeometry(const LibrarySlotView& view)
    : numberText(QString::number(view.slot.index))
{
    const QFont caption = captionPixelFont();

    const QSizeF number = textSize(caption, numberText);
    // The capsule is the text plus 6 on each side and 3 above and below, placed 6 from the left
    // and bottom edges. Text 14 high gives a capsule 20 high whose top is at 84 − 6 − 20 = 58.
    const QSizeF capsule(number.width() + 2 * kNumberPadX, number.height() + 2 * kNumberPadY);
    numberCapsule = QRectF(QPointF(kNumberInset, kHeight - kNumberInset - capsule.height()), capsule);

    const QSizeF dropText = textSize(caption, QStringLiteral("Drop file"));
    // Glyph, gap and one line of text are stacked and the stack is centred vertically. With text
    // 15 high the stack is 20 + 4 + 15 = 39 high and starts at (84 − 39) / 2 = 22.5.
    const qreal column = kPlaceholderGlyph + kPlaceholderSpacing + dropText.height();
    const qreal top = (kHeight - column) / 2;
    placeholderGlyph = QRectF((kWidth - kPlaceholderGlyph) / 2, top, kPlaceholderGlyph, kPlaceholderGlyph);
    placeholderText = QRectF((kWidth - dropText.width()) / 2, top + kPlaceholderGlyph + kPlaceholderSpacing,
                             dropText.width(), dropText.height());

    // One 16-pixel badge per layer selection, each 19 to the right of the last, starting at x = 5.
    // The third badge starts at 5 + 2 × 19 = 43.
    for (std::size_t i = 0; i < view.layerSelections.size(); ++i)
        layerBadges.emplace_back(kEdge + static_cast<qreal>(i) * (kLayerBadge + kRowSpacing), kEdge, kLayerBadge,
                                 kLayerBadge);

    const auto kind = view.kind();
    // Empty slots and images leave badgeCircle empty, so the painter draws no kind badge for them.
    if (!kind || *kind == rendering::MediaKind::image)
        return;
    badgeCircle = kindCircle();
    switch (*kind) {
    case rendering::MediaKind::video:
        durationText = tileDurationText(view);
        if (durationText) {
            const QSizeF text = textSize(durationFont(), *durationText);
            const QSizeF size(text.width() + 2 * kDurationPadX, text.height() + 2 * kDurationPadY);
            // The capsule ends 3 left of the circle's left edge at 82, so its right edge is at 79.
            // It is centred on the circle's centre line at y = 15.5.
            durationCapsule = QRectF(QPointF(badgeCircle->left() - kRowSpacing - size.width(),
                                             badgeCircle->center().y() - size.height() / 2),
                                     size);
        }
        break;
    case rendering::MediaKind::ndi:
    case rendering::MediaKind::omt: {
        isStatusCircle = true;
        const bool available =
            *kind == rendering::MediaKind::ndi ? view.ndiSourceAvailable : view.omtSourceAvailable;
        if (!available) {
            // The circle's bottom-right corner is (103, 26), so the dot's corner is (106, 29) and
            // the dot covers (95, 18) to (106, 29), overlapping the circle.
            const QPointF corner = badgeCircle->bottomRight() + QPointF(kWarningOffset, kWarningOffset);
            warningDot = QRectF(corner - QPointF(kWarningDot, kWarningDot), corner);
        }
        break;
    }
    case rendering::MediaKind::image:
    // A shader keeps the icon circle, with no duration and no status.
    case rendering::MediaKind::shader:
        break;
    }
}

}  // namespace kel::library
