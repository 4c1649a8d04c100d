#include "platform/Log.h"

#include "support/StderrCapture.h"

#include <gtest/gtest.h>

#include <algorithm>

TEST(LogTest, PrintableEscapesControlCharactersAndTheBackslash)
{
    const struct {
        std::string text;
        std::string printed;
    } cases[] = {
        {"/media/show/clip.mov", "/media/show/clip.mov"},
        {"/media/two\nlines.png", "/media/two\\nlines.png"},
        {"tab\there\rand\x1b[31mred\x7f", "tab\\there\\rand\\x1b[31mred\\x7f"},
        {"\x1b]0;title\x07", "\\x1b]0;title\\x07"},
        {std::string("nul\0byte", 8), "nul\\x00byte"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},  // UTF-8 stays as it is
        // Text that already looks escaped is escaped again, so a literal
        // "\n" in a name never reads like a line break.
        {"C:\\show\\new", "C:\\\\show\\\\new"},
        {"a\\nb", "a\\\\nb"},
        {"\\x1b", "\\\\x1b"},
        {"\\", "\\\\"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kel::printable(c.text), c.printed);
    // The two that printed alike before the backslash was escaped.
    EXPECT_NE(kel::printable("a\nb"), kel::printable("a\\nb"));
}

// What reaches stderr: a file name with a line break stays on its line and
// cannot start a line that looks like another entry.
TEST(LogTest, ALineBreakInAMessageNeverSplitsItsLine)
{
    kel::test::StderrCapture stderrCapture;
    const auto log = kel::logger("LogTest");
    log->error("Could not read {}", "/show/a\n[2026-01-01 00:00:00.000] [error] [Kelvarin] forged.png");
    log->flush();

    const std::string text = stderrCapture.text();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_NE(text.find("[error] [Kelvarin/LogTest] Could not read /show/a\\n[2026-01-01 00:00:00.000] [error] "
                        "[Kelvarin] forged.png\n"),
              std::string::npos)
        << text;
}
