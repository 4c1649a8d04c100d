/*
 * Drives the GLSL editor widget through keystrokes, setText, paste and repaint, and checks the
 * text, the signals and the colours. Each keystroke emits textEdited with the whole text. setText
 * keeps the selection when the text is identical, and otherwise swaps the text as one undo step
 * without emitting anything. Line breaks read back as line feeds. colourLetters turns a block's
 * layout formats into one letter per character, so each colouring is compared as a short string.
 * Long texts are coloured where they are painted and then in idle slices, and an edit recolours
 * only the blocks it touches.
 */
#include "shaders/ui/GLSLTextEditor.h"

#include "shaders/ui/EditorColors.h"
#include "shaders/ui/GLSLSyntaxHighlighter.h"
#include "support/ui/WidgetTesting.h"

#include <QClipboard>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kel::shaders {
namespace {

// The foreground colour of each unit of a block, as its layout paints it.
std::vector<QColor> blockColours(const QTextBlock& block)
{
    // A block's length includes its trailing separator, so one is subtracted. Characters that no
    // format range covers keep a default-constructed colour.
    std::vector<QColor> colours(static_cast<std::size_t>(block.length() - 1));
    // Indices are clamped to the vector so a range that reaches the separator cannot write past
    // the end.
    for (const QTextLayout::FormatRange& range : block.layout()->formats())
        for (int i = range.start; i < range.start + range.length && i < static_cast<int>(colours.size()); ++i)
            colours[static_cast<std::size_t>(i)] = range.format.foreground().color();
    return colours;
}

// One letter per unit, as in the rules' test: 'b' base text, 'k' pink,
// 't' teal, 'n' orange, 'p' brown, 'c' green, '?' anything else.
std::string colourLetters(const QTextBlock& block)
{
    std::string letters;
    for (const QColor& colour : blockColours(block)) {
        if (colour == EditorColors::baseText())
            letters += 'b';
        else if (colour == EditorColors::pink())
            letters += 'k';
        else if (colour == EditorColors::teal())
            letters += 't';
        else if (colour == EditorColors::orange())
            letters += 'n';
        else if (colour == EditorColors::brown())
            letters += 'p';
        else if (colour == EditorColors::green())
            letters += 'c';
        else
            letters += '?';
    }
    return letters;
}

class GLSLTextEditorTest : public ::testing::Test {
protected:
    // The editor is sized, made active and focused so that QTest key events reach it.
    void show(GLSLTextEditor& editor)
    {
        editor.resize(600, 300);
        test::showActive(editor);
        editor.setFocus();
    }
};

TEST_F(GLSLTextEditorTest, ReportsEveryKeystrokeWithTheWholeTextAndColoursIt)
{
    GLSLTextEditor editor(QString{});
    show(editor);
    QSignalSpy edits(&editor, &GLSLTextEditor::textEdited);
    const QString typed = QStringLiteral("float x = 1.5; // c");
    QTest::keyClicks(&editor, typed);

    // One signal per character. Signal i carries the first i + 1 characters.
    ASSERT_EQ(edits.count(), typed.size());
    for (qsizetype i = 0; i < typed.size(); ++i)
        EXPECT_EQ(edits.at(i).at(0).toString(), typed.left(i + 1));
    EXPECT_EQ(editor.text(), typed);
    EXPECT_EQ(editor.textCursor().position(), typed.size());
    // "float" gives 5 t, " x = " 5 b, "1.5" 3 n, "; " 2 b and "// c" 4 c, 19 letters in all, one
    // per typed character.
    EXPECT_EQ(colourLetters(editor.document()->firstBlock()), "tttttbbbbbnnnbbcccc");
}

TEST_F(GLSLTextEditorTest, OutsideChangesReplaceOnlyDifferentTextAsOneUndoStep)
{
    GLSLTextEditor editor(QStringLiteral("void main() {}\n"));
    show(editor);
    QSignalSpy edits(&editor, &GLSLTextEditor::textEdited);

    // The initial text is not undoable.
    QTest::keyClick(&editor, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(editor.text(), "void main() {}\n");
    EXPECT_EQ(edits.count(), 0);

    // The caret sits at 0, so this gives "xvoid main() {}\n", the only undoable step.
    QTest::keyClicks(&editor, "x");
    ASSERT_EQ(edits.count(), 1);
    QTextCursor selection = editor.textCursor();
    selection.setPosition(1);
    selection.setPosition(4, QTextCursor::KeepAnchor);
    editor.setTextCursor(selection);
    // The count is recorded to show that an identical setText adds no undo step.
    const int undoSteps = editor.document()->availableUndoSteps();

    // The same text changes nothing: the selection 1..4 stays and no signal fires.
    editor.setText(editor.text());
    EXPECT_EQ(edits.count(), 1);
    EXPECT_EQ(editor.textCursor().anchor(), 1);
    EXPECT_EQ(editor.textCursor().position(), 4);
    EXPECT_EQ(editor.document()->availableUndoSteps(), undoSteps);

    // Different text replaces everything as one step and moves the caret to 0. It still emits no
    // textEdited, because the change is not a user edit.
    editor.setText(QStringLiteral("int a;\n#define N 2"));
    EXPECT_EQ(edits.count(), 1);
    EXPECT_EQ(editor.text(), "int a;\n#define N 2");
    EXPECT_EQ(editor.textCursor().position(), 0);
    EXPECT_FALSE(editor.textCursor().hasSelection());
    // "int" is a type (t) and " a;" is base text. The whole "#define N 2" line, 11 characters, is
    // preprocessor brown.
    EXPECT_EQ(colourLetters(editor.document()->firstBlock()), "tttbbb");
    EXPECT_EQ(colourLetters(editor.document()->lastBlock()), "ppppppppppp");

    // One undo reverts the entire replacement. This change does emit textEdited.
    QTest::keyClick(&editor, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(editor.text(), "xvoid main() {}\n");
    ASSERT_EQ(edits.count(), 2);
    EXPECT_EQ(edits.at(1).at(0).toString(), "xvoid main() {}\n");
}

TEST_F(GLSLTextEditorTest, LineBreaksReadBackAsLineFeedsAndOtherCharactersAsTyped)
{
    const QString noBreakSpace(QChar(0x00A0));
    const QString lineSeparator(QChar::LineSeparator);
    // CRLF, a lone CR and U+2029 each become a line feed. The no-break space and U+2028 stay, and
    // U+2028 stays inside its block, which is why there are 4 blocks.
    const QString in = "a" + noBreakSpace + "\r\nb\rc" + QChar(QChar::ParagraphSeparator) + "d" + lineSeparator + "e";
    const QString out = "a" + noBreakSpace + "\nb\nc\nd" + lineSeparator + "e";
    EXPECT_EQ(GLSLTextEditor(in).text(), out);

    GLSLTextEditor editor(QStringLiteral("x"));
    editor.setText(in);
    EXPECT_EQ(editor.text(), out);
    EXPECT_EQ(editor.document()->blockCount(), 4);
}

TEST_F(GLSLTextEditorTest, TypingInsertsExactlyWhatIsTyped)
{
    GLSLTextEditor editor(QString{});
    show(editor);
    QSignalSpy edits(&editor, &GLSLTextEditor::textEdited);
    // Quotes and dashes must come through unchanged.
    QTest::keyClicks(&editor, "a \"b\" -- 'c'");
    // Shift+Return must split the block, which the block count of 2 confirms.
    QTest::keyClick(&editor, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(&editor, "...");
    EXPECT_EQ(editor.text(), "a \"b\" -- 'c'\n...");
    EXPECT_EQ(editor.document()->blockCount(), 2);
    EXPECT_EQ(edits.last().at(0).toString(), editor.text());
}

TEST_F(GLSLTextEditorTest, PastedRichTextArrivesAsPlainColouredText)
{
    GLSLTextEditor editor(QString{});
    show(editor);
    // The clipboard takes ownership of this mime data.
    auto* mime = new QMimeData;
    mime->setHtml(QStringLiteral("<b style=\"color:#ff0000;font-family:serif\">float</b> <i>y</i>"));
    mime->setText(QStringLiteral("float y"));
    QGuiApplication::clipboard()->setMimeData(mime);
    QSignalSpy edits(&editor, &GLSLTextEditor::textEdited);
    // The HTML is bold, red, serif and italic. Only the plain text may arrive, and it gets the
    // highlighter's colours.
    editor.paste();

    EXPECT_EQ(editor.text(), "float y");
    EXPECT_EQ(edits.count(), 1);
    EXPECT_EQ(colourLetters(editor.document()->firstBlock()), "tttttbb");
    // charFormat reports the format of the character before the position: 1 is the "f" of "float"
    // and 7 is the "y".
    for (int position : {1, 7}) {
        QTextCursor cursor(editor.document());
        cursor.setPosition(position);
        EXPECT_EQ(cursor.charFormat().fontWeight(), QFont::Normal) << position;
        EXPECT_FALSE(cursor.charFormat().fontItalic()) << position;
        EXPECT_EQ(QFontInfo(cursor.charFormat().font()).family(), QFontInfo(editor.font()).family()) << position;
    }
}

TEST_F(GLSLTextEditorTest, HasTheFocusWhenItsWindowOpensWithTheCaretAtTheStart)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* editor = new GLSLTextEditor(QStringLiteral("void main() {}"));
    layout->addWidget(editor);
    layout->addWidget(new QLineEdit);
    // The editor must take focus over the line edit when the window opens.
    test::showActive(window);
    EXPECT_EQ(QApplication::focusWidget(), editor);
    EXPECT_EQ(editor->textCursor().position(), 0);
}

TEST_F(GLSLTextEditorTest, MonospacedTwelvePointsWhiteOnDark)
{
    GLSLTextEditor editor(QStringLiteral("x"));
    const QFontInfo font(editor.font());
    // Equal advances, as drawn: what the font configuration calls a fixed
    // pitch family differs between machines.
    const QFontMetricsF metrics(editor.font());
    // Monospace is checked by equal drawn advances against "W", not by the font's fixed-pitch
    // flag.
    const qreal advance = metrics.horizontalAdvance(QLatin1Char('W'));
    EXPECT_GT(advance, 0);
    for (const QChar glyph : QStringLiteral("im.0 {"))
        EXPECT_DOUBLE_EQ(metrics.horizontalAdvance(glyph), advance) << QString(glyph).toStdString();
    EXPECT_EQ(font.pointSize(), 12);
    EXPECT_EQ(editor.font().weight(), QFont::Normal);
    EXPECT_EQ(editor.palette().color(QPalette::Base), QColor(23, 23, 23));
    EXPECT_EQ(editor.palette().color(QPalette::Text), QColor(255, 255, 255));
    EXPECT_EQ(editor.lineWrapMode(), QPlainTextEdit::WidgetWidth);
    // Tab stops are four spaces wide.
    EXPECT_DOUBLE_EQ(editor.tabStopDistance(), 4 * editor.fontMetrics().horizontalAdvance(QLatin1Char(' ')));
    EXPECT_TRUE(editor.isUndoRedoEnabled());
}

// Line `n` of a long text, and its colours as colourLetters gives them.
QString numberedLine(int n)
{
    // For example, n = 12 gives "float v12 = 12.5; // c".
    return QStringLiteral("float v%1 = %1.5; // c").arg(n);
}
std::string numberedLineColours(int n)
{
    const std::size_t digits = std::to_string(n).size();
    // For n = 12 (2 digits): "float " gives tttttb, "v12" 3 b, " = " bbb, "12.5" 4 n, "; " bb and
    // "// c" cccc.
    return "tttttb" + std::string(1 + digits, 'b') + "bbb" + std::string(digits + 2, 'n') + "bbcccc";
}

TEST_F(GLSLTextEditorTest, ALargeTextIsColouredWhereItIsPaintedAndTheRestWhileIdle)
{
    GLSLTextEditor editor(QString{});
    show(editor);
    QSignalSpy edits(&editor, &GLSLTextEditor::textEdited);
    // Three slices' worth of lines, so blocks are still uncoloured right after setText.
    const int lines = 3 * GLSLSyntaxHighlighter::kBlocksColouredAtOnce;
    QStringList text;
    for (int n = 0; n < lines; ++n)
        text << numberedLine(n);
    editor.setText(text.join(QLatin1Char('\n')));
    ASSERT_TRUE(editor.highlighter()->hasPendingBlocks());

    // What is in view is coloured by the time it is painted.
    editor.viewport()->repaint();
    // The synchronous repaint must have coloured the visible first line.
    EXPECT_EQ(colourLetters(editor.document()->firstBlock()), numberedLineColours(0));
    editor.moveCursor(QTextCursor::End);
    editor.viewport()->repaint();
    // Colour on the last line therefore comes from painting, not from an idle slice.
    ASSERT_TRUE(editor.highlighter()->hasPendingBlocks()) << "no idle slice may have run yet";
    EXPECT_EQ(colourLetters(editor.document()->lastBlock()), numberedLineColours(lines - 1));

    // Waits up to 30 s for the idle slices to finish.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !editor.highlighter()->hasPendingBlocks(); }, 30'000));
    int n = 0;
    for (QTextBlock block = editor.document()->firstBlock(); block.isValid(); block = block.next(), ++n)
        ASSERT_EQ(colourLetters(block), numberedLineColours(n)) << "line " << n;
    EXPECT_EQ(n, lines);
    // setText and background colouring emit no textEdited.
    EXPECT_EQ(edits.count(), 0);
}

TEST_F(GLSLTextEditorTest, AnEditColoursOnlyTheBlocksItsTextTouches)
{
    GLSLTextEditor editor(QStringLiteral("int a; // one\nint b; // two\nint c;"));
    show(editor);
    QTextCursor endOfFirstLine(editor.document()->firstBlock());
    endOfFirstLine.movePosition(QTextCursor::EndOfBlock);
    editor.setTextCursor(endOfFirstLine);

    // Each key is paired with the number of blocks the highlighter is expected to recolour.
    const struct {
        Qt::Key key;
        std::uint64_t blocks;
    } keys[] = {
        {Qt::Key_X, 1},          // typed at the end of a line
        {Qt::Key_Backspace, 1},  // deleted there: the next line keeps its colours
        {Qt::Key_Return, 2},     // the line split in two
        {Qt::Key_Backspace, 1},  // and joined again
    };
    for (const auto& [key, blocks] : keys) {
        // highlightedBlocks is a running count, so the difference is what one key recoloured.
        const std::uint64_t before = editor.highlighter()->highlightedBlocks();
        QTest::keyClick(&editor, key);
        EXPECT_EQ(editor.highlighter()->highlightedBlocks() - before, blocks)
            << QKeySequence(key).toString().toStdString();
    }
    EXPECT_EQ(editor.text(), "int a; // one\nint b; // two\nint c;");
    // "int" gives ttt, " a; " 4 b and "// one" 6 c, 13 letters in all.
    EXPECT_EQ(colourLetters(editor.document()->firstBlock()), "tttbbbbcccccc");
    EXPECT_EQ(colourLetters(editor.document()->firstBlock().next()), "tttbbbbcccccc");
}

}  // namespace
}  // namespace kel::shaders
