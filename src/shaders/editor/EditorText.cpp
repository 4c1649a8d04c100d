/*
 * Copies the text byte by byte, writing one "\n" for each "\r", each "\r\n" pair and each
 * three-byte paragraph separator, so the result is never longer than the input.
 */
#include "shaders/editor/EditorText.h"

namespace kel::shaders {

std::string normalizeLineBreaks(std::string_view text)
{
    constexpr std::string_view kParagraphSeparator = "\xE2\x80\xA9";  // U+2029
    std::string normalized;
    normalized.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') {
            normalized.push_back('\n');
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else if (c == '\xE2' && text.substr(i, kParagraphSeparator.size()) == kParagraphSeparator) {
            normalized.push_back('\n');
            // Skips the separator's remaining two bytes; substr stops at the end of the text, so
            // an incomplete sequence there is copied unchanged.
            i += kParagraphSeparator.size() - 1;
        } else {
            normalized.push_back(c);
        }
    }
    return normalized;
}

}  // namespace kel::shaders
