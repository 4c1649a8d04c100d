/*
 * Renders the compiled-in SVG glyphs as tinted pixmaps and icons. info() maps each symbol to its
 * log name and resource path. renderSymbol() rasterises a glyph into a square of device pixels and
 * recolours it with the tint. symbolPixmap() and the icon engine both call it, the engine on every
 * request, so each size and ratio is drawn fresh. Unrenderable glyphs go through warnOnce(), whose
 * flags are shared by every caller for the whole process.
 */
#include "platform/ui/SystemSymbols.h"

#include "platform/Log.h"

#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>

namespace kel {

namespace {

const auto symbolLog = kel::logger("SystemSymbols");

constexpr qreal kDisabledOpacity = 0.4;

struct SymbolInfo {
    const char* name;
    const char* resource;
};

SymbolInfo info(SystemSymbol symbol)
{
    switch (symbol) {
    case SystemSymbol::gear:
        return {"gear", ":/kelvarin/symbols/gear.svg"};
    case SystemSymbol::display:
        return {"display", ":/kelvarin/symbols/display.svg"};
    case SystemSymbol::network:
        return {"network", ":/kelvarin/symbols/network.svg"};
    case SystemSymbol::connectedPoints:
        return {"connectedPoints", ":/kelvarin/symbols/connected-points.svg"};
    case SystemSymbol::infoCircle:
        return {"infoCircle", ":/kelvarin/symbols/info-circle.svg"};
    case SystemSymbol::photoOnRectangle:
        return {"photoOnRectangle", ":/kelvarin/symbols/photo-on-rectangle.svg"};
    case SystemSymbol::film:
        return {"film", ":/kelvarin/symbols/film.svg"};
    case SystemSymbol::shaderScript:
        return {"shaderScript", ":/kelvarin/symbols/shader-script.svg"};
    case SystemSymbol::videoCamera:
        return {"videoCamera", ":/kelvarin/symbols/video-camera.svg"};
    case SystemSymbol::antennaWaves:
        return {"antennaWaves", ":/kelvarin/symbols/antenna-waves.svg"};
    case SystemSymbol::exclamationMark:
        return {"exclamationMark", ":/kelvarin/symbols/exclamation-mark.svg"};
    case SystemSymbol::ellipsis:
        return {"ellipsis", ":/kelvarin/symbols/ellipsis.svg"};
    case SystemSymbol::xmarkOctagon:
        return {"xmarkOctagon", ":/kelvarin/symbols/xmark-octagon.svg"};
    case SystemSymbol::wifiSlash:
        return {"wifiSlash", ":/kelvarin/symbols/wifi-slash.svg"};
    case SystemSymbol::exclamationMarkTriangle:
        return {"exclamationMarkTriangle", ":/kelvarin/symbols/exclamation-mark-triangle.svg"};
    }
    // Reached only for a value that no case names.
    return {"unknown", ""};
}

// One warning per symbol for the whole run, however often it is asked for.
void warnOnce(SystemSymbol symbol)
{
    // Indexed by the enumerator's value, so a value of 32 or more is never flagged and never
    // warned about. exchange() returns the old flag, so of several concurrent first calls exactly
    // one logs.
    static std::array<std::atomic<bool>, 32> warned{};
    const auto index = static_cast<std::size_t>(symbol);
    if (index < warned.size() && !warned[index].exchange(true))
        symbolLog->warn("The symbol \"{}\" cannot be rendered; it is left out", info(symbol).name);
}

QColor withOpacity(QColor colour, qreal opacity)
{
    // Scales the colour's own alpha rather than replacing it: a tint at alpha 0.5 becomes 0.2 when
    // disabled.
    colour.setAlphaF(colour.alphaF() * static_cast<float>(opacity));
    return colour;
}

// The glyph filled with the tint, `pixels` square; null when unrenderable.
QPixmap renderSymbol(SystemSymbol symbol, int pixels, const QColor& tint);

// Draws the glyph anew for every size, ratio and mode, so it stays crisp.
class SymbolIconEngine final : public QIconEngine {
public:
    SymbolIconEngine(SystemSymbol symbol, QColor tint)
        : m_symbol(symbol)
        , m_tint(tint)
    {
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override
    {
        // Uses the ratio of the device being painted on, so the pixmap has as many pixels as the
        // screen area it covers; 1 when the painter has no device.
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        const int side = std::min(rect.width(), rect.height());
        const QPixmap pixmap = symbolPixmap(m_symbol, side, tintFor(mode), ratio);
        if (pixmap.isNull())
            return;
        // The square is centred in the rect: a 40 × 24 rect gives a side of 24, placed 8 pixels in
        // from the left.
        const QRect target(rect.x() + (rect.width() - side) / 2, rect.y() + (rect.height() - side) / 2, side, side);
        painter->drawPixmap(target, pixmap);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }

    // `size` is in device pixels here.
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State, qreal scale) override
    {
        QPixmap pixmap = renderSymbol(m_symbol, std::min(size.width(), size.height()), tintFor(mode));
        // With the ratio set, a 48-pixel pixmap at scale 2 reports a logical size of 24.
        if (!pixmap.isNull() && scale > 0)
            pixmap.setDevicePixelRatio(scale);
        return pixmap;
    }

    QIconEngine* clone() const override { return new SymbolIconEngine(m_symbol, m_tint); }
    QString key() const override { return QStringLiteral("KelvarinSystemSymbol"); }

private:
    QColor tintFor(QIcon::Mode mode) const
    {
        return mode == QIcon::Disabled ? withOpacity(m_tint, kDisabledOpacity) : m_tint;
    }

    SystemSymbol m_symbol;
    QColor m_tint;
};

QPixmap renderSymbol(SystemSymbol symbol, int pixels, const QColor& tint)
{
    QSvgRenderer renderer(QString::fromLatin1(info(symbol).resource));
    // Validity is checked before the size, so a broken resource warns even when asked for zero
    // pixels.
    if (!renderer.isValid()) {
        warnOnce(symbol);
        return {};
    }
    if (pixels <= 0)
        return {};
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The painter lives in its own block, so it has ended before the image is turned into a
        // pixmap.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, pixels, pixels));
        // Keep the glyph's coverage, take the colour from the tint.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        // SourceIn multiplies the tint by the alpha already drawn, so the SVG's own colours are
        // discarded while antialiased edges keep their partial coverage.
        painter.fillRect(image.rect(), tint);
    }
    return QPixmap::fromImage(std::move(image));
}

}  // namespace

QPixmap symbolPixmap(SystemSymbol symbol, int side, const QColor& tint, qreal devicePixelRatio)
{
    if (devicePixelRatio <= 0)
        return {};
    // The size is rounded to whole device pixels: 16 logical at ratio 1.5 gives 24, shown again as
    // 16 through the ratio set below. A ratio of 0 or less gives a null pixmap without a warning.
    QPixmap pixmap = renderSymbol(symbol, static_cast<int>(std::lround(side * devicePixelRatio)), tint);
    if (!pixmap.isNull())
        pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

QIcon symbolIcon(SystemSymbol symbol, const QColor& tint)
{
    // A probe: an unrenderable glyph gives a null icon (and its warning).
    if (QSvgRenderer(QString::fromLatin1(info(symbol).resource)).isValid())
        return QIcon(new SymbolIconEngine(symbol, tint));
    warnOnce(symbol);
    return {};
}

}  // namespace kel
