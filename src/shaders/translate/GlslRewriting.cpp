// The general GLSL rewrites that follow form detection and uniform binding.
// The Metal program gets all of them; the GLSL program only those that remove
// what GLSL 4.50 core lacks (directives, precision, the vUV varying).

#include "shaders/text/Rx.h"
#include "shaders/translate/ShimText.h"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

namespace kel::shaders::shim {

namespace {

// The ")" that closes the "(" at `open`, or -1 when the text ends first.
int32_t matchingParenthesis(const UnicodeString& text, int32_t open)
{
    int depth = 0;
    for (int32_t i = open; i < text.length(); ++i) {
        const char16_t c = text.charAt(i);
        if (c == u'(') {
            ++depth;
        } else if (c == u')') {
            if (--depth == 0) {
                return i;
            }
        }
    }
    return -1;
}

std::set<UnicodeString> group1Set(const Rx& rx, const UnicodeString& text)
{
    std::set<UnicodeString> names;
    for (const Rx::Match& match : rx.findAll(text)) {
        names.insert(match.group(text, 1));
    }
    return names;
}

char16_t swizzleLetter(char16_t c)
{
    switch (c) {
    case u's': return u'x';
    case u't': return u'y';
    case u'p': return u'z';
    case u'q': return u'w';
    default: return c;
    }
}

UnicodeString rewriteVUV(const UnicodeString& text)
{
    static const Rx declarationPattern(
        R"(\b(?:in|varying)\s+(?:lowp\s+|mediump\s+|highp\s+)?vec[234]\s+vUV\s*;)");
    static const Rx use(R"(\bvUV\b)");
    UnicodeString result(text);
    UnicodeString replacement;
    const auto matches = declarationPattern.findAll(text);
    for (auto it = matches.rbegin(); it != matches.rend(); ++it) {
        const UnicodeString decl = text.tempSubStringBetween(it->start(), it->end());
        blankRange(result, it->start(), it->end());
        // The first declaration in the text is handled last and decides.
        if (decl.indexOf(u"vec2") >= 0) {
            replacement = u"vUV.xy";
        } else if (decl.indexOf(u"vec4") >= 0) {
            replacement = u"vec4(vUV, 1.0)";
        } else {
            replacement.remove();
        }
    }
    if (!replacement.isEmpty()) {
        result = use.replaceAll(result, replacement);
    }
    return result;
}

}  // namespace

UnicodeString preprocess(const UnicodeString& input, Backend backend)
{
    static const Rx version(R"((?m)^[ \t]*#version[^\n]*$)");
    static const Rx extension(R"((?m)^[ \t]*#extension[^\n]*$)");
    static const Rx precisionStatement(R"(\bprecision\s+(?:lowp|mediump|highp)\s+\w+\s*;)");
    static const Rx precisionQualifier(R"(\b(lowp|mediump|highp)\s+)");
    static const Rx outParameter(
        R"(\b(?:out|inout)\s+(float|int|uint|bool|vec[234]|ivec[234]|uvec[234]|bvec[234]|mat[234]|sampler2D)\b)");
    static const Rx inParameter(
        R"(\bin\s+(float|int|uint|bool|vec[234]|ivec[234]|uvec[234]|bvec[234]|mat[234]|sampler2D)\b)");
    static const Rx notCall(R"(\bnot\s*\()");

    const UnicodeString nothing;
    UnicodeString text = blankComments(input);
    text = version.replaceAll(text, nothing);
    text = extension.replaceAll(text, nothing);
    text = precisionStatement.replaceAll(text, nothing);
    text = rewriteVUV(text);
    if (backend == Backend::metal) {
        text = rewriteSwizzles(text);
    }
    text = precisionQualifier.replaceAll(text, nothing);
    if (backend == Backend::glsl) {
        return text;
    }
    text = outParameter.replaceAll(text, u"thread $1&");
    text = inParameter.replaceAll(text, u"$1");
    text = notCall.replaceAll(text, u"not_(");
    text = rewriteStructConstructors(text);
    return rewriteArrayConstructors(text);
}

UnicodeString rewriteSwizzles(const UnicodeString& text)
{
    static const Rx vectorDeclaration(R"(\b(?:[iub]?vec[234])\s+(\w+))");
    static const Rx structBody(R"(\bstruct\s+\w+\s*\{[^}]*\})");
    static const Rx swizzleField(R"(\b([stpq]{1,4})\s*;)");
    static const Rx swizzle(R"((?:\b\w+)?\.\s*[stpq]{1,4}\b)");

    const std::set<UnicodeString> vectors = group1Set(vectorDeclaration, text);
    std::set<UnicodeString> fields;
    for (const Rx::Match& body : structBody.findAll(text)) {
        fields.merge(group1Set(swizzleField, text.tempSubStringBetween(body.start(), body.end())));
    }

    UnicodeString result(text);
    const auto matches = swizzle.findAll(text);
    for (auto it = matches.rbegin(); it != matches.rend(); ++it) {
        const UnicodeString matched = text.tempSubStringBetween(it->start(), it->end());
        const int32_t dot = matched.indexOf(u'.');
        const UnicodeString base = matched.tempSubString(0, dot);
        UnicodeString suffix = matched.tempSubString(dot + 1);
        suffix.trim();
        if (fields.contains(suffix) && !vectors.contains(base)) {
            continue;
        }
        UnicodeString mapped;
        for (int32_t i = 0; i < suffix.length(); ++i) {
            mapped.append(swizzleLetter(suffix.charAt(i)));
        }
        result.replace(it->start(), it->end() - it->start(), base + u"." + mapped);
    }
    return result;
}

UnicodeString rewriteStructConstructors(const UnicodeString& input)
{
    static const Rx structName(R"(\bstruct\s+(\w+))");
    UnicodeString text(input);
    // Each name once: a name declared twice has nothing left to rewrite the
    // second time, and the search over the text would be repeated for nothing.
    std::set<UnicodeString> names;
    for (const Rx::Match& match : structName.findAll(text)) {
        names.insert(match.group(text, 1));
    }
    for (const UnicodeString& name : names) {
        const Rx constructor(toUtf8(UnicodeString(u"\\b") + Rx::escapeLiteral(name) + u"\\s*\\("));
        int32_t from = 0;
        // Resuming where the last constructor began gives what a search from
        // the start would (nothing before it can newly match) in linear time.
        while (const auto match = constructor.search(text, from)) {
            const int32_t open = match->end() - 1;
            const int32_t close = matchingParenthesis(text, open);
            if (close < 0) {
                break;
            }
            text.setCharAt(close, u'}');
            text.setCharAt(open, u'{');
            from = match->start();
        }
    }
    return text;
}

UnicodeString rewriteArrayConstructors(const UnicodeString& input)
{
    static const Rx constructor(
        R"(\b(?:float|int|uint|bool|vec[234]|ivec[234]|uvec[234]|bvec[234]|mat[234])\s*\[\s*\d*\s*\]\s*\()");
    // Edits keep the length while searching: the matched head becomes "{"
    // followed by spaces that are dropped at the end. Spaces after a "{"
    // cannot start or complete a match, so the searches see what they would
    // see in the shortened text, and no edit moves the rest of the text.
    UnicodeString text(input);
    std::vector<std::pair<int32_t, int32_t>> dropped;
    int32_t from = 0;
    while (const auto match = constructor.search(text, from)) {
        const int32_t close = matchingParenthesis(text, match->end() - 1);
        if (close < 0) {
            break;
        }
        text.setCharAt(close, u'}');
        text.setCharAt(match->start(), u'{');
        for (int32_t i = match->start() + 1; i < match->end(); ++i) {
            text.setCharAt(i, u' ');
        }
        dropped.emplace_back(match->start() + 1, match->end());
        from = match->start();
    }
    if (dropped.empty()) {
        return text;
    }
    std::sort(dropped.begin(), dropped.end());
    UnicodeString result;
    int32_t copied = 0;
    for (const auto& [start, end] : dropped) {
        result.append(text, copied, start - copied);
        copied = end;
    }
    result.append(text, copied, text.length() - copied);
    return result;
}

}  // namespace kel::shaders::shim
