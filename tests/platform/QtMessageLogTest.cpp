#include "platform/Log.h"
#include "platform/LogCapture.h"
#include "platform/QtMessageLog.h"

#include "support/StderrCapture.h"

#include <QLoggingCategory>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

Q_LOGGING_CATEGORY(testImageIo, "kel.test.imageio")

}  // namespace

// Qt's messages reach the log sink under their category, at their level, and
// stderr only as escaped log lines: a control character or a backslash in a
// file name Qt quotes cannot split or forge a line.
TEST(QtMessageLogTest, QtMessagesGoThroughTheLogWithTheirCategoryAndEscaped)
{
    kel::installQtMessageLog();
    kel::installQtMessageLog();  // a second call changes nothing
    kel::LogCapture capture;
    kel::test::StderrCapture stderrCapture;
    qCWarning(testImageIo, "Corrupt data in %s", "/show/a\nb\\n\x1b[2Jc.jpg");
    qCritical("Could not remove our own lock file %s", "/ro/instance.lock");
    qCInfo(testImageIo, "informed");
    kel::logger("kel.test.imageio")->flush();
    kel::logger("Qt")->flush();
    const std::string text = stderrCapture.text();

    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].category, "kel.test.imageio");
    EXPECT_EQ(lines[0].level, spdlog::level::warn);
    EXPECT_EQ(lines[0].text, "Corrupt data in /show/a\nb\\n\x1b[2Jc.jpg");
    EXPECT_EQ(lines[1].category, "Qt");  // Qt's "default" category
    EXPECT_EQ(lines[1].level, spdlog::level::err);
    EXPECT_EQ(lines[2].level, spdlog::level::info);

    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;
    EXPECT_NE(text.find("[warning] [Kelvarin/kel.test.imageio] Corrupt data in /show/a\\nb\\\\n\\x1b[2Jc.jpg\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("[error] [Kelvarin/Qt] Could not remove our own lock file /ro/instance.lock\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("kel.test.imageio: "), std::string::npos) << "Qt's own printing: " << text;
}
