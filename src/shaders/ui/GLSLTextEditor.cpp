#include "shaders/ui/GLSLTextEditor.h"

#include "shaders/ui/EditorColors.h"
#include "shaders/ui/EditorFonts.h"
#include "shaders/ui/GLSLSyntaxHighlighter.h"

#include <QKeyEvent>
#include <QScopedValueRollback>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace kel::shaders {

namespace {

constexpr int kFontPoints = 12;
constexpr int kTabStopSpaces = 4;

}  // namespace

GLSLTextEditor::GLSLTextEditor(const QString& initialText, QWidget* parent)
    : QPlainTextEdit(parent)
    , m_highlighter(new GLSLSyntaxHighlighter(document()))
{
    setUndoRedoEnabled(true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    applyStyle();
    {
        // setPlainText also clears the undo history: the first text cannot be
        // undone into an empty editor.
        const QScopedValueRollback guard(m_replacing, true);
        setPlainText(initialText);
    }
    moveCursor(QTextCursor::Start);
    // The operator types into a new editor window without clicking first.
    setFocus(Qt::OtherFocusReason);
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_replacing)
            Q_EMIT textEdited(text());
    });
}

QString GLSLTextEditor::text() const
{
    // Not toPlainText(): that also turns no-break spaces into spaces.
    QString raw = document()->toRawText();
    raw.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return raw;
}

void GLSLTextEditor::setText(const QString& text)
{
    if (text == this->text())
        return;
    const QScopedValueRollback guard(m_replacing, true);
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    cursor.select(QTextCursor::Document);
    cursor.insertText(text);
    cursor.endEditBlock();
    cursor.movePosition(QTextCursor::Start);
    setTextCursor(cursor);
}

void GLSLTextEditor::keyPressEvent(QKeyEvent* event)
{
    // The document's soft line separator (U+2028) means nothing in GLSL.
    if (event == QKeySequence::InsertLineSeparator) {
        textCursor().insertText(QStringLiteral("\n"));
        ensureCursorVisible();
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void GLSLTextEditor::paintEvent(QPaintEvent* event)
{
    if (m_highlighter->hasPendingBlocks()) {
        const QTextBlock first = firstVisibleBlock();
        const QPointF offset = contentOffset();
        const qreal bottom = viewport()->height();
        QTextBlock last = first;
        for (QTextBlock block = first; block.isValid(); block = block.next()) {
            last = block;
            if (blockBoundingGeometry(block).translated(offset).bottom() >= bottom)
                break;
        }
        // Colouring changes no line's geometry, so the paint below shows the
        // blocks as laid out here, coloured.
        m_highlighter->colourPending(first, last);
    }
    QPlainTextEdit::paintEvent(event);
}

void GLSLTextEditor::changeEvent(QEvent* event)
{
    QPlainTextEdit::changeEvent(event);
    // The tab width follows the font's metrics on another screen.
    if (event->type() == QEvent::FontChange)
        setTabStopDistance(kTabStopSpaces * fontMetrics().horizontalAdvance(QLatin1Char(' ')));
}

void GLSLTextEditor::applyStyle()
{
    setFont(codeFont(kFontPoints));
    setTabStopDistance(kTabStopSpaces * fontMetrics().horizontalAdvance(QLatin1Char(' ')));

    // The palette's text colour is the caret's; the highlighter paints every
    // character in the base text colour.
    QPalette colours = palette();
    colours.setColor(QPalette::Base, EditorColors::background());
    colours.setColor(QPalette::Text, EditorColors::caret());
    setPalette(colours);
    setBackgroundVisible(false);
}

}  // namespace kel::shaders
