/*
 * Checks symbolPixmap and symbolIcon. Every listed symbol must render at 16 and 32 logical pixels
 * and at ratios 1 and 2, into a pixmap carrying that device pixel ratio. Each pixmap must have at
 * least one fully opaque pixel, and every visible pixel must be in the tint. Icon pixmaps must
 * come out at the asked size times the ratio, with the disabled mode drawn at about 40 % opacity.
 */
#include "platform/ui/SystemSymbols.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cstdlib>

namespace kel {
namespace {

TEST(SystemSymbolsTest, GlyphsRenderInTheTintAtEverySizeAndRatio)
{
    const QColor tint(30, 120, 200);
    const SystemSymbol symbols[] = {SystemSymbol::gear, SystemSymbol::display, SystemSymbol::network,
                                    SystemSymbol::connectedPoints, SystemSymbol::infoCircle,
                                    SystemSymbol::photoOnRectangle, SystemSymbol::film,
                                    SystemSymbol::shaderScript, SystemSymbol::videoCamera,
                                    SystemSymbol::antennaWaves, SystemSymbol::exclamationMark,
                                    SystemSymbol::ellipsis, SystemSymbol::wifiSlash,
                                    SystemSymbol::xmarkOctagon, SystemSymbol::exclamationMarkTriangle};
    for (SystemSymbol symbol : symbols) {
        for (int side : {16, 32}) {
            for (qreal ratio : {1.0, 2.0}) {
                SCOPED_TRACE(testing::Message() << "symbol " << static_cast<int>(symbol) << ", side " << side
                                                << ", ratio " << ratio);
                const QPixmap pixmap = symbolPixmap(symbol, side, tint, ratio);
                ASSERT_FALSE(pixmap.isNull());
                EXPECT_EQ(pixmap.devicePixelRatio(), ratio);
                const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
                // Width is in device pixels, so side 16 at ratio 2 must give 32.
                ASSERT_EQ(image.width(), static_cast<int>(side * ratio));
                int opaque = 0;
                int wrongColour = 0;
                for (int y = 0; y < image.height(); ++y) {
                    for (int x = 0; x < image.width(); ++x) {
                        const QColor pixel = image.pixelColor(x, y);  // unpremultiplied
                        // Fully transparent pixels carry no colour to compare.
                        if (pixel.alpha() == 0)
                            continue;
                        if (pixel.alpha() == 255)
                            ++opaque;
                        // Premultiplied storage rounds faint pixels; compare
                        // what the premultiplied value allows.
                        const int tolerance = 1 + 255 / pixel.alpha();
                        if (std::abs(pixel.red() - tint.red()) > tolerance ||
                            std::abs(pixel.green() - tint.green()) > tolerance ||
                            std::abs(pixel.blue() - tint.blue()) > tolerance)
                            ++wrongColour;
                    }
                }
                // At least one fully opaque pixel proves a glyph was drawn, so an empty pixmap
                // cannot pass on the colour check alone.
                EXPECT_GT(opaque, 0);
                EXPECT_EQ(wrongColour, 0);
            }
        }
    }
}

TEST(SystemSymbolsTest, IconsDrawAtTheSizeAskedFor)
{
    const QIcon icon = symbolIcon(SystemSymbol::gear, Qt::black);
    ASSERT_FALSE(icon.isNull());
    const QPixmap normal = icon.pixmap(QSize(24, 24), 2.0);
    // 24 by 24 logical pixels at ratio 2 gives 48 by 48 device pixels.
    EXPECT_EQ(normal.size(), QSize(48, 48));
    const QImage enabled = normal.toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage disabled =
        icon.pixmap(QSize(24, 24), 2.0, QIcon::Disabled).toImage().convertToFormat(QImage::Format_ARGB32);
    int strongest = 0, strongestDisabled = 0;
    for (int y = 0; y < enabled.height(); ++y)
        for (int x = 0; x < enabled.width(); ++x) {
            strongest = std::max(strongest, enabled.pixelColor(x, y).alpha());
            strongestDisabled = std::max(strongestDisabled, disabled.pixelColor(x, y).alpha());
        }
    EXPECT_EQ(strongest, 255);
    // 40 % of 255 is 102, with 2 allowed for rounding.
    EXPECT_NEAR(strongestDisabled, 102, 2);  // 40 %
}

}  // namespace
}  // namespace kel
