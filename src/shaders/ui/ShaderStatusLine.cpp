/*
 * Shows the current StatusLine as a coloured symbol beside a label of at most kMaximumLines lines.
 * setStatus stores the status and recolours the label. showSymbol renders the symbol at the font's
 * line height and the screen's pixel ratio, and layOutText cuts the message to the label's width
 * with cutToLines. Resizes recut the text only when the width has changed, and palette, font or
 * screen changes render the symbol again.
 */
#include "shaders/ui/ShaderStatusLine.h"

#include "platform/ui/CaptionFont.h"
#include "platform/ui/SystemSymbols.h"
#include "shaders/ui/EditorColors.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QTextLayout>

namespace kel::shaders {

namespace {

QColor kindColour(StatusKind kind)
{
    // Only compile errors are red; every other kind is orange.
    return kind == StatusKind::compileError ? EditorColors::red() : EditorColors::orange();
}

// The message as the label shows it at `width`: at most `maximumLines`
// visual lines, each ending in a line break (so the label wraps them the
// same way), the last one cut with "…" when more would follow.
QString cutToLines(const QString& message, const QFont& font, int width, int maximumLines)
{
    const QStringList paragraphs = message.split(QLatin1Char('\n'));
    QStringList lines;
    bool more = false;
    for (qsizetype p = 0; p < paragraphs.size() && !more; ++p) {
        const QString& paragraph = paragraphs[p];
        QTextLayout layout(paragraph, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (;;) {
            QTextLine line = layout.createLine();
            if (!line.isValid())
                break;
            line.setLineWidth(width);
            // A line created once the limit is reached shows there is more text, so it ends the
            // loop without being kept.
            if (lines.size() == maximumLines) {
                more = true;
                break;
            }
            lines.append(paragraph.mid(line.textStart(), line.textLength()));
        }
        layout.endLayout();
        // A paragraph that fills exactly the last allowed line still has more after it when
        // another paragraph follows. For example, with 3 lines, a two-paragraph message whose
        // first paragraph wraps into 3 lines sets more here, and the third line gets the ellipsis.
        if (lines.size() == maximumLines && p + 1 < paragraphs.size())
            more = true;
    }
    if (more && !lines.isEmpty()) {
        const QFontMetrics metrics(font);
        const QString ellipsis(QChar(0x2026));
        QString last = lines.back().trimmed();
        // Characters are chopped until the line plus the ellipsis fits; at the unbounded width
        // used before the first layout, nothing is chopped.
        while (!last.isEmpty() && metrics.horizontalAdvance(last + ellipsis) > width)
            last.chop(1);
        lines.back() = last + ellipsis;
    }
    return lines.join(QLatin1Char('\n'));
}

}  // namespace

ShaderStatusLine::ShaderStatusLine(QWidget* parent)
    : QWidget(parent)
    , m_symbol(new QLabel(this))
    , m_text(new QLabel(this))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(m_symbol, 0, Qt::AlignTop);
    layout->addWidget(m_text, 1);

    m_text->setFont(captionFont());
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_text->setMinimumWidth(1);
    m_text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    hide();
}

void ShaderStatusLine::setStatus(const std::optional<StatusLine>& status)
{
    // An equal status changes nothing, so repeated refreshes do not lay out the label again.
    if (status == m_status)
        return;
    m_status = status;
    if (!m_status) {
        m_text->clear();
        m_text->setToolTip({});
        hide();
        return;
    }
    QPalette colours = m_text->palette();
    colours.setColor(QPalette::WindowText, kindColour(m_status->kind));
    m_text->setPalette(colours);
    m_text->setToolTip(QString::fromStdString(m_status->text));
    showSymbol();
    // Forces layOutText to recut even when the width has not changed.
    m_laidOutWidth = -1;
    layOutText();
    show();
}

void ShaderStatusLine::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Height-only resizes return early inside layOutText.
    layOutText();
}

void ShaderStatusLine::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange)
        showSymbol();
}

bool ShaderStatusLine::event(QEvent* event)
{
    // Moving to a screen with another pixel ratio needs the symbol rendered again.
    if (event->type() == QEvent::ScreenChangeInternal)
        showSymbol();
    return QWidget::event(event);
}

void ShaderStatusLine::showSymbol()
{
    if (!m_status)
        return;
    const SystemSymbol symbol =
        m_status->kind == StatusKind::compileError ? SystemSymbol::xmarkOctagon : SystemSymbol::exclamationMarkTriangle;
    // The symbol is one caption line tall: a font height of 13 gives a 13 by 13 symbol.
    const int side = QFontMetrics(m_text->font()).height();
    m_symbol->setPixmap(symbolPixmap(symbol, side, kindColour(m_status->kind), devicePixelRatioF()));
    m_symbol->setFixedSize(side, side);
}

void ShaderStatusLine::layOutText()
{
    if (!m_status)
        return;
    // Before the first layout the label has no width yet: no wrapping then,
    // only the line breaks of the message count.
    const int width = m_text->width() > 1 ? m_text->width() : QWIDGETSIZE_MAX;
    if (width == m_laidOutWidth)
        return;
    m_laidOutWidth = width;
    m_text->setText(cutToLines(QString::fromStdString(m_status->text), m_text->font(), width, kMaximumLines));
}

}  // namespace kel::shaders
