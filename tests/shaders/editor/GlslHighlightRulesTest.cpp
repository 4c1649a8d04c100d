#include "shaders/editor/GlslHighlightRules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kel::shaders {
namespace {

// One letter per UTF-16 unit for the role that colours it, later spans
// overriding earlier ones as the editor paints them: '.' none, 'k' keyword,
// 't' type or built-in, 'n' number, 'p' preprocessor, 'c' comment.
std::string colouring(std::u16string_view line)
{
    std::string mask(line.size(), '.');
    for (const HighlightSpan& span : GlslHighlightRules::shared().spans(line)) {
        EXPECT_GE(span.start, 0);
        EXPECT_LE(span.start + span.length, static_cast<std::int32_t>(line.size()));
        const char letter = "ktnpc"[static_cast<int>(span.role)];
        for (std::int32_t i = span.start; i < span.start + span.length; ++i)
            mask[static_cast<std::size_t>(i)] = letter;
    }
    return mask;
}

TEST(GlslHighlightRulesTest, ColoursEachLineAsTheSixRulesDo)
{
    struct Case {
        std::u16string line;
        std::string colours;
    };
    const Case cases[] = {
        {u"float x = 1.5; // c", "ttttt.....nnn..cccc"},
        {u"   #define N 3", "pppppppppppppp"},
        {u"#define N 3 // note", "ppppppppppppccccccc"},
        {u"a # b", "....."},
        {u"/* one */ int a;", "ccccccccc.ttt..."},
        // The two lines of a block comment: no comment colour on either.
        {u"/* float", "...ttttt"},
        {u"x */", "...."},
        {u"in out input output", "kk.kkk............."},
        {u"vec2", "tttt"},
        {u"x2 1e3", "......"},
        {u"// return 1", "ccccccccccc"},
        {u"mainImage main mainly", "ttttttttt.tttt......."},
        {u"if (a) discard; else return true;", "kk.....kkkkkkk..kkkk.kkkkkk.kkkk."},
        {u"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.line.begin(), c.line.end()));
        EXPECT_EQ(colouring(c.line), c.colours);
    }
}

TEST(GlslHighlightRulesTest, SpansComeRuleByRuleInUtf16Units)
{
    EXPECT_EQ(GlslHighlightRules::shared().spans(u"float x = 1.5; // c"),
              (std::vector<HighlightSpan>{{0, 5, HighlightRole::typeOrBuiltin},
                                          {10, 3, HighlightRole::number},
                                          {15, 4, HighlightRole::comment}}));
    // The keyword comes first, the comment over it later.
    EXPECT_EQ(GlslHighlightRules::shared().spans(u"// return"),
              (std::vector<HighlightSpan>{{3, 6, HighlightRole::keyword}, {0, 9, HighlightRole::comment}}));
    // A character outside the Basic Multilingual Plane takes two units.
    EXPECT_EQ(GlslHighlightRules::shared().spans(u"\U0001F600float"),
              (std::vector<HighlightSpan>{{2, 5, HighlightRole::typeOrBuiltin}}));
}

}  // namespace
}  // namespace kel::shaders
