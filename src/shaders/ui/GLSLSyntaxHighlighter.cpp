#include "shaders/ui/GLSLSyntaxHighlighter.h"

#include "platform/Log.h"
#include "shaders/ui/EditorColors.h"

#include <QMetaObject>
#include <QScopedValueRollback>
#include <QTextBlock>
#include <QTextDocument>

#include <algorithm>
#include <array>
#include <chrono>
#include <string_view>

namespace kel::shaders {

namespace {

constexpr int kColoured = 1;  // a block's user state once coloured (Qt's default is -1)
constexpr auto kSliceBudget = std::chrono::milliseconds(4);

QTextCharFormat foreground(const QColor& colour)
{
    QTextCharFormat format;
    format.setForeground(colour);
    return format;
}

}  // namespace

GLSLSyntaxHighlighter::GLSLSyntaxHighlighter(QTextDocument* document)
    : QSyntaxHighlighter(document)
{
    // Qt's own trigger colours every changed block at once, and after a
    // deletion also the block after it; this class decides what to colour.
    // Should the private slot ever be renamed, Qt's trigger stays and only
    // colours more than needed.
    if (!disconnect(document, SIGNAL(contentsChange(int, int, int)), this, SLOT(_q_reformatBlocks(int, int, int))))
        kel::logger("ShaderEditor")->warn("The editor colours every changed block at once");
    connect(document, &QTextDocument::contentsChange, this, &GLSLSyntaxHighlighter::contentsChanged);
    m_idle.setSingleShot(true);
    m_idle.setInterval(0);
    connect(&m_idle, &QTimer::timeout, this, &GLSLSyntaxHighlighter::colourSlice);
}

void GLSLSyntaxHighlighter::contentsChanged(int from, int charsRemoved, int charsAdded)
{
    (void)charsRemoved;  // removed text leaves no block of its own behind
    if (m_colouring)
        return;  // the format changes of colouring itself
    QTextDocument* doc = document();
    const QTextBlock first = doc->findBlock(from);
    if (!first.isValid())
        return;
    QTextBlock last = doc->findBlock(from + charsAdded);
    if (!last.isValid())
        last = doc->lastBlock();
    const bool atOnce = last.blockNumber() - first.blockNumber() < kBlocksColouredAtOnce;
    for (QTextBlock block = first; block.isValid(); block = block.next()) {
        if (atOnce)
            colour(block);
        else
            block.setUserState(-1);  // a block that kept its place keeps its old mark
        if (block == last)
            break;
    }
    if (!atOnce) {
        m_scanFrom = first.blockNumber();
        m_idle.start();
    }
}

void GLSLSyntaxHighlighter::colourPending(const QTextBlock& first, const QTextBlock& last)
{
    for (QTextBlock block = first; block.isValid(); block = block.next()) {
        if (block.userState() != kColoured)
            colour(block);
        if (block == last)
            break;
    }
}

void GLSLSyntaxHighlighter::colour(QTextBlock block)
{
    // Marked first: a state changed while colouring would make Qt colour the
    // next block too.
    block.setUserState(kColoured);
    const QScopedValueRollback guard(m_colouring, true);
    // Qt's per-change entry point applies the formats without an edit block
    // of its own: inside an edit they join its change, outside one (a paint,
    // an idle slice) the document reports no change of its text.
    // rehighlightBlock() wraps them in an edit block, which reports one: a
    // textChanged per coloured block.
    if (!QMetaObject::invokeMethod(this, "_q_reformatBlocks", Qt::DirectConnection, Q_ARG(int, block.position()),
                                   Q_ARG(int, 0), Q_ARG(int, block.length() - 1)))
        rehighlightBlock(block);
}

void GLSLSyntaxHighlighter::colourSlice()
{
    QTextDocument* doc = document();
    const int count = doc->blockCount();
    const auto deadline = std::chrono::steady_clock::now() + kSliceBudget;
    QTextBlock block = doc->findBlockByNumber(std::clamp(m_scanFrom, 0, count - 1));
    for (int examined = 0; examined < count; ++examined, block = block.next()) {
        if (!block.isValid())
            block = doc->firstBlock();
        if (block.userState() == kColoured)
            continue;
        colour(block);
        if (std::chrono::steady_clock::now() >= deadline) {
            m_scanFrom = block.blockNumber() + 1;
            m_idle.start();
            return;
        }
    }
}

const QTextCharFormat& GLSLSyntaxHighlighter::baseFormat()
{
    static const QTextCharFormat base = foreground(EditorColors::baseText());
    return base;
}

const QTextCharFormat& GLSLSyntaxHighlighter::format(HighlightRole role)
{
    static const std::array<QTextCharFormat, 5> formats{
        foreground(EditorColors::pink()),   // keyword
        foreground(EditorColors::teal()),   // typeOrBuiltin
        foreground(EditorColors::orange()), // number
        foreground(EditorColors::brown()),  // preprocessor
        foreground(EditorColors::green()),  // comment
    };
    return formats[static_cast<std::size_t>(role)];
}

void GLSLSyntaxHighlighter::highlightBlock(const QString& text)
{
    ++m_highlightedBlocks;
    setFormat(0, static_cast<int>(text.size()), baseFormat());
    const std::u16string_view units(reinterpret_cast<const char16_t*>(text.utf16()),
                                    static_cast<std::size_t>(text.size()));
    for (const HighlightSpan& span : GlslHighlightRules::shared().spans(units))
        setFormat(span.start, span.length, format(span.role));
}

}  // namespace kel::shaders
