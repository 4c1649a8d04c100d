/*
 * Picks the editor's fonts: the headline font from the application font, and a code font found by
 * measuring glyph advances rather than trusting fixed-pitch flags. The code font tries the system
 * fixed font first, then each fixed-pitch family in the database's order.
 */
#include "shaders/ui/EditorFonts.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetricsF>

namespace kel::shaders {

namespace {

// Narrow, wide and punctuation glyphs share one advance in a font for code.
bool hasEqualAdvances(const QFont& font)
{
    const QFontMetricsF metrics(font);
    const qreal advance = metrics.horizontalAdvance(QLatin1Char('m'));
    for (const QChar glyph : QStringLiteral("iW.0 _{"))
        if (!qFuzzyCompare(metrics.horizontalAdvance(glyph), advance))
            return false;
    // Equal advances of zero width do not count as a font for code.
    return advance > 0;
}

QFont atSize(QFont font, int points)
{
    font.setPointSize(points);
    font.setWeight(QFont::Normal);
    return font;
}

}  // namespace

QFont headlineFont()
{
    QFont font = QApplication::font();
    font.setWeight(QFont::DemiBold);
    return font;
}

QFont codeFont(int points)
{
    const QFont system = atSize(QFontDatabase::systemFont(QFontDatabase::FixedFont), points);
    if (hasEqualAdvances(system))
        return system;
    for (const QString& family : QFontDatabase::families()) {
        if (!QFontDatabase::isFixedPitch(family))
            continue;
        const QFont candidate = atSize(QFont(family), points);
        if (hasEqualAdvances(candidate))
            return candidate;
    }
    // When no family measures equal, the system fixed font is still returned, at the asked size
    // and normal weight.
    return system;
}

}  // namespace kel::shaders
