/*
 * Exercises the Rx regex wrapper over ICU UnicodeString: finding every match, reading groups by
 * handing the text back to a match, searching from an offset, replacing with $n templates,
 * escaping literals, and reporting bad patterns. blankRange is covered too: it turns a range into
 * spaces while keeping line feeds.
 */
#include "shaders/text/Rx.h"

#include <gtest/gtest.h>

namespace kel::shaders {
namespace {

TEST(Rx, FindsGroupsAndReplacesWithTemplates)
{
    const Rx rx(R"(\b(in|out)\s+(\w+))");
    const icu::UnicodeString text(u"in vec2 a; inout float b; out int c");
    // "inout" yields no match: "in" is followed by "out", not by whitespace, and there is no word
    // boundary before its "out". That leaves "in vec2" and "out int".
    const auto all = rx.findAll(text);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(toUtf8(all[1].group(text, 2)), "int");
    // Searching from one unit past the last match's start finds nothing further.
    EXPECT_FALSE(rx.search(text, all[1].start() + 1));
    EXPECT_EQ(toUtf8(rx.replaceAll(text, u"[$2]")), "[vec2] a; inout float b; [int] c");
}

TEST(Rx, GroupsKeepTheirTextWhenTheSearchedTextChanges)
{
    const Rx rx(R"(out\s+vec4\s+(\w+))");
    icu::UnicodeString text = fromUtf8("out vec4 fragColor;");
    const auto match = rx.search(text);
    ASSERT_TRUE(match);
    const icu::UnicodeString name = match->group(text, 1);
    // Blanking the searched text after reading the group shows the group is its own copy.
    blankRange(text, match->start(), match->end());
    EXPECT_EQ(toUtf8(name), "fragColor");
}

TEST(Rx, EscapesLiteralsEvenWithQuoteEnds)
{
    // Each literal holds regex metacharacters or \E and \Q, which would end or reopen an ICU
    // \Q...\E quote if only wrapped in one.
    for (const char16_t* literal : {u"a.b", u"x\\Ey", u"(*)", u"\\E\\Q"}) {
        const icu::UnicodeString text = icu::UnicodeString(u"--") + literal + u"--";
        const Rx rx(toUtf8(Rx::escapeLiteral(literal)));
        const auto match = rx.search(text);
        ASSERT_TRUE(match) << toUtf8(literal);
        // Offsets 2 and length − 2 mean the match covers the literal exactly, none of the dashes.
        EXPECT_EQ(match->start(), 2);
        EXPECT_EQ(match->end(), text.length() - 2);
    }
}

TEST(Rx, EngineErrorsThrowInsteadOfNotMatching)
{
    EXPECT_THROW(Rx("(unclosed"), RxError);
}

TEST(Rx, BlankingKeepsLineFeedsAndCountsCodePoints)
{
    // One letter, a four-byte character, CR, LF, one letter and an invalid byte. The expected "
    // \n  " shows one space per code point, CR blanked and LF kept.
    icu::UnicodeString text = fromUtf8("a\xF0\x9F\x98\x80\r\nb\xFF");
    blankRange(text, 0, text.length());
    EXPECT_EQ(toUtf8(text), "   \n  ");
}

}  // namespace
}  // namespace kel::shaders
