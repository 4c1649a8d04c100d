#pragma once

#include "shaders/editor/GlslHighlightRules.h"

#include <QSyntaxHighlighter>
#include <QTextCharFormat>

#include <cstdint>

namespace kel::shaders {

// Colours the GLSL editor's document block by block: the base text colour on
// the whole block, then each span of GlslHighlightRules in order, a later one
// overriding an earlier one. GUI thread; owned by the document's editor.
//
// Colouring one block at a time gives exactly the colours of running each
// rule once over the whole text: rules 1, 2, 3, 5 and 6 never match across a
// line break (ICU's "." stops at line terminators, so a block comment over
// several lines stays uncoloured in a whole-text pass as well), and the
// preprocessor rule's leading \s* could reach back over blank lines in a
// whole-text pass, but that only colours whitespace: in both a line whose
// first non-blank character is "#" is brown to its end. So a keystroke
// re-colours only its own block; no block state is kept, so nothing cascades
// into the following blocks.
class GLSLSyntaxHighlighter final : public QSyntaxHighlighter {
public:
    explicit GLSLSyntaxHighlighter(QTextDocument* document);

    // Blocks coloured since construction (the benchmark's count per keystroke).
    std::uint64_t highlightedBlocks() const { return m_highlightedBlocks; }

    // The format a role is painted in (shared by every editor).
    static const QTextCharFormat& format(HighlightRole role);
    static const QTextCharFormat& baseFormat();

protected:
    void highlightBlock(const QString& text) override;

private:
    std::uint64_t m_highlightedBlocks = 0;
};

}  // namespace kel::shaders
