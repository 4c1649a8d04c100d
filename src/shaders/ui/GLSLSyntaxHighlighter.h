#pragma once

#include "shaders/editor/GlslHighlightRules.h"

#include <QSyntaxHighlighter>
#include <QTextCharFormat>
#include <QTimer>

#include <cstdint>

namespace kel::shaders {

// Colours the GLSL editor's document block by block: the base text colour on
// the whole block, then each span of GlslHighlightRules in order, a later one
// overriding an earlier one. GUI thread; made on its editor's empty document
// and owned by the editor.
//
// Colouring one block at a time gives exactly the colours of running each
// rule once over the whole text: rules 1, 2, 3, 5 and 6 never match across a
// line break (ICU's "." stops at line terminators, so a block comment over
// several lines stays uncoloured in a whole-text pass as well), and the
// preprocessor rule's leading \s* could reach back over blank lines in a
// whole-text pass, but that only colours whitespace: in both a line whose
// first non-blank character is "#" is brown to its end. So no block depends
// on another, no block state is kept, and an edit re-colours only the blocks
// its text touches: one per typed or deleted character (Qt's own trigger
// would also re-colour the block after a deletion at the end of a line).
//
// A change of many blocks (opening a large shader, an import, a large paste)
// colours only what is painted at once: the editor calls colourPending() for
// the blocks in view before each paint, and the rest is coloured in slices
// of a few milliseconds while the event loop is idle. A block's user state
// marks it coloured.
class GLSLSyntaxHighlighter final : public QSyntaxHighlighter {
public:
    // Changes of up to this many blocks are coloured at once.
    static constexpr int kBlocksColouredAtOnce = 256;

    explicit GLSLSyntaxHighlighter(QTextDocument* document);

    // Blocks coloured since construction (the benchmark's count per keystroke).
    std::uint64_t highlightedBlocks() const { return m_highlightedBlocks; }
    // Blocks wait for an idle slice.
    bool hasPendingBlocks() const { return m_idle.isActive(); }
    // Colours the blocks from `first` to `last` that wait for it.
    void colourPending(const QTextBlock& first, const QTextBlock& last);

    // The format a role is painted in (shared by every editor).
    static const QTextCharFormat& format(HighlightRole role);
    static const QTextCharFormat& baseFormat();

protected:
    void highlightBlock(const QString& text) override;

private:
    void contentsChanged(int from, int charsRemoved, int charsAdded);
    void colour(QTextBlock block);
    void colourSlice();

    QTimer m_idle;
    int m_scanFrom = 0;  // block number where the next idle slice looks first
    bool m_colouring = false;
    std::uint64_t m_highlightedBlocks = 0;
};

}  // namespace kel::shaders
