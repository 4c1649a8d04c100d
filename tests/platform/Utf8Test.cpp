#include "platform/Utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kel {
namespace {

TEST(Utf8Test, AcceptsEveryWellFormedLengthAtItsBoundaries)
{
    const std::vector<std::string> valid{
        "",
        "plain ASCII\n",
        "\x7F",
        "\xC2\x80",          // U+0080
        "\xDF\xBF",          // U+07FF
        "\xE0\xA0\x80",      // U+0800
        "\xED\x9F\xBF",      // U+D7FF, just below the surrogates
        "\xEE\x80\x80",      // U+E000, just above them
        "\xEF\xBF\xBF",      // U+FFFF
        "\xF0\x90\x80\x80",  // U+10000
        "\xF4\x8F\xBF\xBF",  // U+10FFFF
        "\xEF\xBB\xBF// \xC2\xA9 shader",
    };
    for (const auto& text : valid)
        EXPECT_TRUE(isValidUtf8(text)) << testing::PrintToString(text);
}

TEST(Utf8Test, RefusesOverlongSurrogateOutOfRangeAndCutSequences)
{
    const std::vector<std::string> invalid{
        "\xC0\xAF",              // overlong "/"
        "\xC1\xBF",              // overlong
        "\xE0\x80\xAF",          // overlong
        "\xE0\x9F\xBF",          // overlong
        "\xF0\x80\x80\xAF",      // overlong
        "\xF0\x8F\xBF\xBF",      // overlong
        "\xED\xA0\x80",          // high surrogate
        "\xED\xBF\xBF",          // low surrogate
        "\xF4\x90\x80\x80",      // above U+10FFFF
        "\xF5\x80\x80\x80",      // no such lead byte
        "\xFF",
        "\x80",                  // continuation without lead
        "a\xE2\x82",             // cut at the end
        "\xE2\x82" "a",          // cut in the middle
        "\xF0\x9F\x98",          // cut four-byte sequence
        "\xC3\x28",              // bad continuation
        "\xE2\x28\xA1",
        "\xF0\x9F\x28\x80",
    };
    for (const auto& text : invalid)
        EXPECT_FALSE(isValidUtf8(text)) << testing::PrintToString(text);
}

}  // namespace
}  // namespace kel
