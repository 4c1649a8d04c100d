#include "platform/Log.h"

#include "support/FileText.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

TEST(LogTest, PrintableEscapesControlCharactersOnly)
{
    const struct {
        std::string text;
        std::string printed;
    } cases[] = {
        {"/media/show/clip.mov", "/media/show/clip.mov"},
        {"/media/two\nlines.png", "/media/two\\nlines.png"},
        {"tab\there\rand\x1b[31mred\x7f", "tab\\there\\rand\\x1b[31mred\\x7f"},
        {std::string("nul\0byte", 8), "nul\\x00byte"},
        {"caf\xc3\xa9 \\n", "caf\xc3\xa9 \\n"},  // UTF-8 and a backslash stay as they are
    };
    for (const auto& c : cases)
        EXPECT_EQ(kel::printable(c.text), c.printed);
}

// What reaches stderr: a file name with a line break stays on its line and
// cannot start a line that looks like another entry.
TEST(LogTest, ALineBreakInAMessageNeverSplitsItsLine)
{
    kel::test::TempDir dir;
    const auto captured = dir / "stderr.txt";
    const int file = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    const int saved = ::dup(2);
    ::dup2(file, 2);
    ::close(file);
    const auto log = kel::logger("LogTest");
    log->error("Could not read {}", "/show/a\n[2026-01-01 00:00:00.000] [error] [Kelvarin] forged.png");
    log->flush();
    ::dup2(saved, 2);
    ::close(saved);

    const std::string text = kel::test::readFileText(captured);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_NE(text.find("[error] [Kelvarin/LogTest] Could not read /show/a\\n[2026-01-01 00:00:00.000] [error] "
                        "[Kelvarin] forged.png\n"),
              std::string::npos)
        << text;
}
