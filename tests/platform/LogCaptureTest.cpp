/*
 * Checks that a LogCapture collects lines from every logger, including those made before or during
 * its life, only while it exists, and that its filters and clear act on what it holds.
 */
#include "platform/Log.h"
#include "platform/LogCapture.h"

#include <gtest/gtest.h>

TEST(LogCaptureTest, CollectsLinesOfEveryLoggerWhileItLives)
{
    kel::logger("BeforeCapture")->info("not captured");
    // Held in an optional so the capture can be ended partway through with reset.
    std::optional<kel::LogCapture> capture(std::in_place);
    kel::logger()->warn("plain {}", 1);
    kel::logger("BeforeCapture")->info("from an older logger");
    kel::logger("MadeDuringCapture")->error("from a new logger: {}", "x");
    kel::logger("MadeDuringCapture")->debug("below the default level");

    const auto lines = capture->lines();
    ASSERT_EQ(lines.size(), 3u);
    // The default logger reports its category as "Kelvarin".
    EXPECT_EQ(lines[0].category, "Kelvarin");
    EXPECT_EQ(lines[0].text, "plain 1");
    EXPECT_EQ(lines[0].level, spdlog::level::warn);
    EXPECT_EQ(lines[1].category, "BeforeCapture");
    EXPECT_EQ(lines[2].text, "from a new logger: x");
    EXPECT_EQ(capture->linesOf("MadeDuringCapture").size(), 1u);
    // Only the warning and the error reach warn level.
    EXPECT_EQ(capture->linesAtLeast(spdlog::level::warn).size(), 2u);
    capture->clear();
    EXPECT_TRUE(capture->lines().empty());

    capture.reset();
    kel::LogCapture later;
    kel::logger("MadeDuringCapture")->error("only the live capture sees this");
    // A new capture starts empty and sees only what is logged while it lives.
    EXPECT_EQ(later.lines().size(), 1u);
}
