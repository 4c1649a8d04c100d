/*
 * Draws one complete tile into a painter in tile coordinates, back to front: background, border,
 * thumbnail or placeholder, number capsule, layer badges, kind badge and, while hovered, the menu
 * button. It rebuilds the geometry from the view on every call, so the drawn elements sit where
 * the grid hit-tests them. Glyph images come from a process-wide cache keyed by symbol, size, tint
 * and pixel ratio, so each combination is rendered once. The painter's state is saved on entry and
 * restored at the end, so the caller's pen, brush, font and hints are left as they were.
 */
#include "library/ui/LibrarySlotTilePainter.h"

#include "library/ui/LayerIndicatorBadge.h"
#include "library/ui/LibrarySlotTileGeometry.h"
#include "platform/ui/SystemSymbols.h"

#include <QPainter>
#include <QPainterPath>
#include <QPalette>

#include <algorithm>
#include <map>
#include <tuple>

namespace kel::library {

const QColor LibrarySlotTilePainter::kSystemGray(142, 142, 147);
const QColor LibrarySlotTilePainter::kSystemGreen(52, 199, 89);
const QColor LibrarySlotTilePainter::kSystemOrange(255, 149, 0);

namespace {

using Geometry = LibrarySlotTileGeometry;

// Alphas out of 255, named by their percentage: 36 / 255 ≈ 14 %, 166 / 255 ≈ 65 %.
constexpr int kAlpha14 = 36;
constexpr int kAlpha28 = 71;
constexpr int kAlpha65 = 166;
constexpr int kAlpha70 = 179;
constexpr int kAlpha80 = 204;
constexpr qreal kWarningOutline = 1.5;

QColor withAlpha(QColor colour, int alpha)
{
    colour.setAlpha(alpha);
    return colour;
}

qreal ratioOf(const QPainter& painter)
{
    // A painter without a device counts as ratio 1.
    return painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
}

// Rendering a glyph parses its SVG, which costs more than the rest of a
// tile; the few glyph, size, tint and ratio combinations are kept. GUI thread
// only, like all painting. Kept as images, which may outlive the
// application object at exit.
const QImage& glyphImage(SystemSymbol symbol, int side, const QColor& tint, qreal ratio)
{
    using GlyphKey = std::tuple<SystemSymbol, int, QRgb, qreal>;
    // A function-local static, built on first use and never cleared; it gains one entry for each
    // new combination drawn.
    static std::map<GlyphKey, QImage> glyphs;
    // rgba includes the alpha, so one colour at two alphas takes two entries; ratios 1.0 and 2.0
    // are separate keys.
    const GlyphKey key{symbol, side, tint.rgba(), ratio};
    auto found = glyphs.find(key);
    if (found == glyphs.end()) {
        QImage image = symbolPixmap(symbol, side, tint, ratio).toImage();
        // With its ratio set, drawImage divides the image's pixel size by the ratio when placing
        // it.
        image.setDevicePixelRatio(ratio);
        found = glyphs.emplace(key, std::move(image)).first;
    }
    return found->second;
}

void drawGlyph(QPainter& painter, SystemSymbol symbol, const QRectF& where, const QColor& tint)
{
    // The rectangle's width becomes the glyph's side, truncated to an integer: an 11-wide
    // rectangle asks for side 11.
    const QImage& glyph = glyphImage(symbol, static_cast<int>(where.width()), tint, ratioOf(painter));
    // A null image draws nothing, and the rest of the tile is still drawn.
    if (!glyph.isNull())
        painter.drawImage(where.topLeft(), glyph);
}

void drawCapsule(QPainter& painter, const QRectF& capsule, const QString& text, const QFont& font)
{
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(Qt::black, kAlpha65));
    // A radius of half the height gives fully round ends.
    const qreal radius = capsule.height() / 2;
    painter.drawRoundedRect(capsule, radius, radius);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(capsule, Qt::AlignCenter, text);
}

void drawCircle(QPainter& painter, const QRectF& circle, const QColor& fill)
{
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawEllipse(circle);
}

// Scaled to fill the frame with its aspect ratio kept; the overflow, split
// evenly between both sides, is cropped.
void drawThumbnail(QPainter& painter, const QImage& image)
{
    const QRectF frame = Geometry::thumbnail();
    // paint calls this only with a non-null image. A 200 × 100 image in the 100 × 76 frame scales
    // by max(0.5, 0.76) = 0.76. It shows 131.6 × 100 image pixels starting at x = 34.2, so about
    // 34 columns are cut from each side.
    const qreal scale = std::max(frame.width() / image.width(), frame.height() / image.height());
    const QSizeF shown(frame.width() / scale, frame.height() / scale);
    const QRectF source(QPointF((image.width() - shown.width()) / 2, (image.height() - shown.height()) / 2), shown);
    painter.save();
    QPainterPath clip;
    clip.addRoundedRect(frame, Geometry::kThumbnailRadius, Geometry::kThumbnailRadius);
    // The rounded clip (radius 6) trims the image's corners to match the thumbnail frame.
    painter.setClipPath(clip);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(frame, image, source);
    painter.restore();
}

void drawPlaceholder(QPainter& painter, const Geometry& geometry, const TileColours& colours)
{
    drawGlyph(painter, SystemSymbol::photoOnRectangle, geometry.placeholderGlyph, colours.secondary);
    painter.setFont(Geometry::captionPixelFont());
    painter.setPen(colours.secondary);
    painter.drawText(geometry.placeholderText, Qt::AlignCenter, QStringLiteral("Drop file"));
}

void drawKindBadge(QPainter& painter, const LibrarySlotView& view, const Geometry& geometry)
{
    if (!geometry.badgeCircle)
        return;
    const QRectF circle = *geometry.badgeCircle;
    const QRectF glyph = Geometry::glyphIn(circle, Geometry::kBadgeGlyph);
    // badgeCircle is set only after the geometry constructor has found a kind, so view.kind() has
    // a value here.
    const auto kind = *view.kind();
    if (!geometry.isStatusCircle) {
        // Drawn only for video with a duration. It lies left of the circle, so the two do not
        // overlap.
        if (geometry.durationCapsule)
            drawCapsule(painter, *geometry.durationCapsule, *geometry.durationText, Geometry::durationFont());
        drawCircle(painter, circle, withAlpha(Qt::black, kAlpha70));
        drawGlyph(painter, kind == rendering::MediaKind::shader ? SystemSymbol::shaderScript : SystemSymbol::film,
                  glyph, Qt::white);
        return;
    }
    // An available source gets a green circle. An unavailable one gets an orange circle with a
    // white outline and the warning dot.
    const bool available = kind == rendering::MediaKind::ndi ? view.ndiSourceAvailable : view.omtSourceAvailable;
    drawCircle(painter, circle, available ? LibrarySlotTilePainter::kSystemGreen : LibrarySlotTilePainter::kSystemOrange);
    drawGlyph(painter, kind == rendering::MediaKind::ndi ? SystemSymbol::videoCamera : SystemSymbol::antennaWaves,
              glyph, Qt::white);
    if (available)
        return;
    painter.setPen(QPen(withAlpha(Qt::white, kAlpha80), kWarningOutline));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(circle);
    if (geometry.warningDot) {
        drawCircle(painter, *geometry.warningDot, withAlpha(Qt::black, kAlpha80));
        drawGlyph(painter, SystemSymbol::exclamationMark,
                  Geometry::glyphIn(*geometry.warningDot, Geometry::kWarningGlyph), Qt::white);
    }
}

}  // namespace

TileColours TileColours::from(const QPalette& palette)
{
    // The active group's, so a tile drawn while the window was in the
    // background stays right when it comes to the front.
    return {palette.color(QPalette::Active, QPalette::Window), palette.color(QPalette::Active, QPalette::Highlight),
            palette.color(QPalette::Active, QPalette::PlaceholderText)};
}

TileBorder LibrarySlotTilePainter::borderFor(const LibrarySlotView& view, const TileState& state)
{
    // A tile under a drag shows the drop border even if one of its layers is active.
    if (state.isDropTargeted)
        return TileBorder::dropTarget;
    // One active selection is enough for the amber border.
    const bool anyActive = std::any_of(view.layerSelections.begin(), view.layerSelections.end(),
                                       [](const LayerSelectionInfo& info) { return info.isActive; });
    return anyActive ? TileBorder::activeLayer : TileBorder::plain;
}

void LibrarySlotTilePainter::paint(QPainter& painter, const LibrarySlotView& view, const TileState& state,
                                   const TileColours& colours)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // Rebuilt on each paint, measuring its fonts each time.
    const Geometry geometry(view);
    const QRectF tile = Geometry::tile();

    // 1. Background.
    const bool isShader = view.kind() == rendering::MediaKind::shader;
    painter.setPen(Qt::NoPen);
    // Shader tiles get a solid black background; all others a light translucent gray.
    painter.setBrush(isShader ? QColor(Qt::black) : withAlpha(kSystemGray, kAlpha14));
    painter.drawRoundedRect(tile, Geometry::kTileRadius, Geometry::kTileRadius);

    // 2. Border, stroked inside the tile so nothing lands outside it.
    QColor borderColour = withAlpha(kSystemGray, kAlpha28);
    qreal borderWidth = 1;
    switch (borderFor(view, state)) {
    case TileBorder::dropTarget:
        borderColour = colours.accent;
        borderWidth = 2;
        break;
    case TileBorder::activeLayer:
        borderColour = LayerIndicatorBadge::kActiveAmber;
        borderWidth = 2;
        break;
    case TileBorder::plain:
        break;
    }
    QPen border(borderColour, borderWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    border.setMiterLimit(10);
    painter.setPen(border);
    painter.setBrush(Qt::NoBrush);
    // Centring the stroke half its width inside the edge keeps it within the tile. A 2-wide border
    // is drawn on the rectangle from 1 to 107 with radius 7, covering 0 to 2 inside the edge.
    const qreal half = borderWidth / 2;
    painter.drawRoundedRect(tile.adjusted(half, half, -half, -half), Geometry::kTileRadius - half,
                            Geometry::kTileRadius - half);

    // 3. Content.
    if (view.slot.thumbnail && !view.slot.thumbnail->image().isNull())
        drawThumbnail(painter, view.slot.thumbnail->image());
    else
        drawPlaceholder(painter, geometry, colours);

    // 4. Number.
    drawCapsule(painter, geometry.numberCapsule, geometry.numberText, Geometry::captionPixelFont());

    // 5. Layer badges.
    for (std::size_t i = 0; i < view.layerSelections.size(); ++i)
        LayerIndicatorBadge{view.layerSelections[i]}.paint(painter, geometry.layerBadges[i]);

    // 6. Kind badge.
    drawKindBadge(painter, view, geometry);

    // 7. Menu button.
    if (state.isHovering) {
        // The same rectangle the grid hit-tests, drawn only while the pointer is over the tile.
        const QRectF button = Geometry::menuButton();
        drawCircle(painter, button, withAlpha(Qt::black, kAlpha70));
        drawGlyph(painter, SystemSymbol::ellipsis, Geometry::glyphIn(button, Geometry::kBadgeGlyph), Qt::white);
    }
    painter.restore();
}

}  // namespace kel::library
