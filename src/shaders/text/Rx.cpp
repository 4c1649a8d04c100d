/*
 * Wraps ICU regular expressions so that any failing ICU status throws RxError through check. The
 * pattern is compiled once. search, findAll and replaceAll each build a fresh matcher through
 * matcher(), and currentMatch copies the group offsets out before that matcher is destroyed. Free
 * helpers convert between UTF-8 and UTF-16 and blank text ranges.
 */
#include "shaders/text/Rx.h"

#include <string>

namespace kel::shaders {

namespace {

// Only failure codes throw; ICU warning codes pass. The message names the step and ICU's error
// name.
void check(UErrorCode status, const char* what)
{
    if (U_FAILURE(status)) {
        throw RxError(std::string(what) + ": " + u_errorName(status));
    }
}

}  // namespace

icu::UnicodeString Rx::Match::group(const icu::UnicodeString& text, std::size_t g) const
{
    if (!hasGroup(g)) {
        return {};
    }
    // A copy, never an alias of the text's buffer: callers go on to edit the
    // text in place, which would change an alias under them.
    return icu::UnicodeString(text, groups[g].first, groups[g].second - groups[g].first);
}

Rx::Rx(std::string_view pattern, uint32_t flags)
{
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    m_pattern.reset(icu::RegexPattern::compile(fromUtf8(pattern), flags, parseError, status));
    check(status, "regular expression does not compile");
}

Rx::~Rx() = default;

std::unique_ptr<icu::RegexMatcher> Rx::matcher(const icu::UnicodeString& text) const
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(m_pattern->matcher(text, status));
    check(status, "regular expression matcher");
    // A limit of 0 lifts ICU's cap on the backtracking stack. The limit belongs to each matcher,
    // so it is set on every one.
    m->setStackLimit(0, status);
    check(status, "regular expression stack limit");
    return m;
}

namespace {

Rx::Match currentMatch(icu::RegexMatcher& m)
{
    UErrorCode status = U_ZERO_ERROR;
    Rx::Match match;
    // groupCount leaves out group 0, so a pattern with two groups stores three pairs.
    const int32_t count = m.groupCount();
    match.groups.reserve(static_cast<std::size_t>(count) + 1);
    for (int32_t g = 0; g <= count; ++g) {
        // ICU gives -1 for both ends of a group that took no part. A failed status makes later ICU
        // calls return at once, so one check covers both calls.
        const int32_t s = m.start(g, status);
        const int32_t e = m.end(g, status);
        check(status, "regular expression group");
        match.groups.emplace_back(s, e);
    }
    return match;
}

}  // namespace

std::optional<Rx::Match> Rx::search(const icu::UnicodeString& text, int32_t from) const
{
    auto m = matcher(text);
    UErrorCode status = U_ZERO_ERROR;
    const bool found = m->find(from, status);
    check(status, "regular expression search");
    if (!found) {
        return std::nullopt;
    }
    return currentMatch(*m);
}

std::vector<Rx::Match> Rx::findAll(const icu::UnicodeString& text) const
{
    auto m = matcher(text);
    std::vector<Match> matches;
    UErrorCode status = U_ZERO_ERROR;
    // find returns false at the end and on failure alike; the check after the loop tells them
    // apart.
    while (m->find(status)) {
        check(status, "regular expression search");
        matches.push_back(currentMatch(*m));
    }
    check(status, "regular expression search");
    return matches;
}

icu::UnicodeString Rx::replaceAll(const icu::UnicodeString& text, const icu::UnicodeString& replacement) const
{
    auto m = matcher(text);
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString result = m->replaceAll(replacement, status);
    check(status, "regular expression replace");
    return result;
}

icu::UnicodeString Rx::escapeLiteral(const icu::UnicodeString& literal)
{
    // A "\E" inside the literal would end the quoted run early: close the
    // run, write the backslash escaped, and open a new run before the E.
    icu::UnicodeString body(literal);
    // For the literal a\Eb this yields \Qa\E\\\QEb\E.
    body.findAndReplace(icu::UnicodeString(u"\\E"), icu::UnicodeString(u"\\E\\\\\\QE"));
    return icu::UnicodeString(u"\\Q") + body + icu::UnicodeString(u"\\E");
}

void blankRange(icu::UnicodeString& text, int32_t start, int32_t end)
{
    icu::UnicodeString spaces;
    // Reserves capacity for end - start units and leaves the string empty, so the appends below do
    // not reallocate.
    spaces.getBuffer(end - start);
    spaces.releaseBuffer(0);
    for (int32_t i = start; i < end;) {
        const UChar32 c = text.char32At(i);
        spaces.append(c == u'\n' ? u'\n' : u' ');
        // moveIndex32 steps over a whole surrogate pair, so each code point adds one character.
        i = text.moveIndex32(i, 1);
    }
    text.replace(start, end - start, spaces);
}

icu::UnicodeString fromUtf8(std::string_view utf8)
{
    return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

std::string toUtf8(const icu::UnicodeString& text)
{
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace kel::shaders
