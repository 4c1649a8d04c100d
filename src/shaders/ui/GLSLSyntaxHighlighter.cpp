#include "shaders/ui/GLSLSyntaxHighlighter.h"

#include "shaders/ui/EditorColors.h"

#include <array>
#include <string_view>

namespace kel::shaders {

namespace {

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
