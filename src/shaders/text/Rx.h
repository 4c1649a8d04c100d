#pragma once

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

namespace kel::shaders {

// Thrown for any ICU error status: a pattern that does not compile, or a
// match that the engine could not finish. Never read as "no match".
class RxError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One ICU regular expression, compiled once. Internal to the shader core:
// callers keep their text as an icu::UnicodeString and positions are UTF-16
// offsets into it. Immutable after construction and safe to share between
// threads; every call makes its own matcher, whose backtracking stack is
// unlimited (it grows on the heap, so a long JSON string cannot exhaust it).
class Rx {
public:
    struct Match {
        // Group 0 is the whole match; a group that took no part is (-1, -1).
        std::vector<std::pair<int32_t, int32_t>> groups;

        int32_t start() const { return groups[0].first; }
        int32_t end() const { return groups[0].second; }
        bool hasGroup(std::size_t g) const { return g < groups.size() && groups[g].first >= 0; }
        // A copy of the group's text; empty for a group that took no part.
        icu::UnicodeString group(const icu::UnicodeString& text, std::size_t g) const;
    };

    // pattern is UTF-8 in ICU syntax; flags are URegexpFlag bits.
    explicit Rx(std::string_view pattern, uint32_t flags = 0);
    ~Rx();
    Rx(const Rx&) = delete;
    Rx& operator=(const Rx&) = delete;

    // First match at or after `from`.
    std::optional<Match> search(const icu::UnicodeString& text, int32_t from = 0) const;
    // Every match, first to last.
    std::vector<Match> findAll(const icu::UnicodeString& text) const;
    // One pass over the text; "$1" in the template stands for group 1.
    icu::UnicodeString replaceAll(const icu::UnicodeString& text, const icu::UnicodeString& replacement) const;
    // The literal as a pattern that matches exactly it (\Q...\E).
    static icu::UnicodeString escapeLiteral(const icu::UnicodeString& literal);

private:
    std::unique_ptr<icu::RegexMatcher> matcher(const icu::UnicodeString& text) const;

    std::unique_ptr<icu::RegexPattern> m_pattern;
};

// Every code point of [start, end) becomes one space, except a line feed,
// which stays; the line count never changes (a surrogate pair becomes one
// space, so later offsets can move).
void blankRange(icu::UnicodeString& text, int32_t start, int32_t end);

// UTF-8 in, UTF-16 out; an invalid sequence becomes U+FFFD.
icu::UnicodeString fromUtf8(std::string_view utf8);
std::string toUtf8(const icu::UnicodeString& text);

}  // namespace kel::shaders
