/*
 * Tests CompilerLogMapper, which rewrites compiler log lines into positions in named segments,
 * using a GlslLineMap made of the first shader line and the first host line. Lines before the
 * shader line go to kel_prelude with their number kept, lines in the shader range go to shader
 * counted from 1, and lines from the host line on go to kel_host counted from 1. Both the
 * "0:line(col)" and "0(line) :" forms are mapped, and any other line passes through unchanged.
 */
#include "shaders/translate/CompilerLogMapper.h"

#include <gtest/gtest.h>

namespace kel::shaders {
namespace {

TEST(CompilerLogMapper, NamesTheSegmentOfEachLine)
{
    const CompilerLogMapper mapper(GlslLineMap{30, 42});
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"0:32(7): error: `foo' undeclared", "shader:3:7: error: `foo' undeclared"},
        {"0:30(1): preprocessor error: #error unsupported uniform a", "shader:1:1: preprocessor error: #error unsupported uniform a"},
        {"0:41(2): warning: unused", "shader:12:2: warning: unused"},
        {"0:42(15): error: no matching function for call to `kel_main()'", "kel_host:1:15: error: no matching function for call to `kel_main()'"},
        {"0:20(6): error: `sample' is reserved", "kel_prelude:20:6: error: `sample' is reserved"},
        {"0(33) : error C1008: undefined variable \"foo\"", "shader:4: error C1008: undefined variable \"foo\""},
        {"0(44) : warning C7050: x", "kel_host:3: warning C7050: x"},
        {"error: linking failed", "error: linking failed"},
        {"0:x(3): error: odd", "0:x(3): error: odd"},
        {"1:32(7): error: other string", "1:32(7): error: other string"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mapper.mapLine(c.in), c.out) << c.in;
    }
}

TEST(CompilerLogMapper, CombinesTheLogsWithoutTrailingEmptyLines)
{
    const CompilerLogMapper mapper(GlslLineMap{10, 20});
    EXPECT_EQ(mapper.combine("0:12(3): error: a\n0:21(1): error: b\n\n", "", "error: link failed\n"),
              "shader:3:3: error: a\nkel_host:2:1: error: b\nerror: link failed");
    // The second log passes through unmapped: under this map 0:1 would lie in the prelude, yet it
    // stays as written.
    EXPECT_EQ(mapper.combine("", "0:1(1): error: vertex\n", ""), "0:1(1): error: vertex");
    EXPECT_EQ(mapper.combine("", "", ""), "");
}

}  // namespace
}  // namespace kel::shaders
