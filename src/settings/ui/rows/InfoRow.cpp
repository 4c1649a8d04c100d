/*
 * Builds a note row with an info symbol and a word-wrapped caption, top-aligned in a horizontal
 * layout. The symbol is a pixmap drawn in the palette's placeholder colour. It is redrawn whenever
 * the palette or the enabled state changes, so it follows theme changes and greying.
 */
#include "settings/ui/rows/InfoRow.h"

#include "platform/ui/SystemSymbols.h"
#include "settings/ui/rows/SettingTexts.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>

namespace kel::settings {

namespace {
constexpr int kInfoSpacing = 8;
constexpr int kVerticalMargin = 2;
constexpr int kSymbolSide = 16;
}  // namespace

InfoRow::InfoRow(const QString& text, QWidget* parent)
    : QWidget(parent)
    , m_symbol(new QLabel(this))
    , m_text(makeSecondaryCaption(text, this))
{
    m_symbol->setFixedSize(kSymbolSide, kSymbolSide);
    auto* layout = new QHBoxLayout(this);
    // Aligning the layout and each item to the top keeps the symbol level with the first line when
    // the text wraps to several lines.
    layout->setAlignment(Qt::AlignTop);
    layout->setSpacing(kInfoSpacing);
    layout->setContentsMargins(0, kVerticalMargin, 0, kVerticalMargin);
    layout->addWidget(m_symbol, 0, Qt::AlignTop);
    layout->addWidget(m_text, 1, Qt::AlignTop);
    updateSymbol();
}

QString InfoRow::text() const
{
    return m_text->text();
}

void InfoRow::setText(const QString& text)
{
    m_text->setText(text);
}

void InfoRow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::EnabledChange)
        updateSymbol();
}

void InfoRow::updateSymbol()
{
    // When the row is greyed, the symbol uses the Disabled colour group so that it dims along with
    // the text.
    const QPalette::ColorGroup group = isEnabled() ? QPalette::Active : QPalette::Disabled;
    // Passing `devicePixelRatioF` keeps the 16-pixel symbol sharp on high-density screens.
    m_symbol->setPixmap(symbolPixmap(SystemSymbol::infoCircle, kSymbolSide,
                                     palette().color(group, QPalette::PlaceholderText), devicePixelRatioF()));
}

}  // namespace kel::settings
