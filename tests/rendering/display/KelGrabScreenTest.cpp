// kel-grab-screen on the test's private display.
#include "support/TempDir.h"

#include <QCoreApplication>
#include <QImage>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

namespace {

int run(const std::string& arguments)
{
    const int status = std::system((std::string(KEL_GRAB_SCREEN) + " " + arguments + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(KelGrabScreenTest, GrabsAWindowAScreenAndRefusesBadUsage)
{
    kel::test::TempDir folder;
    QWidget window;
    window.setFixedSize(321, 123);
    window.show();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!window.windowHandle() || !window.windowHandle()->isExposed()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    const auto out = folder / "window.png";
    ASSERT_EQ(run("--window " + std::to_string(window.winId()) + " " + out.string()), 0);
    const QImage image(QString::fromStdString(out.string()));
    EXPECT_EQ(image.size(), QSize(321, 123));

    const auto hex = folder / "hex.png";
    ASSERT_EQ(run("--window 0x" + QString::number(window.winId(), 16).toStdString() + " " + hex.string()), 0);
    EXPECT_EQ(QImage(QString::fromStdString(hex.string())).size(), QSize(321, 123));

    const auto screen = folder / "screen.png";
    ASSERT_EQ(run("--screen eDP-1 " + screen.string()), 0);
    EXPECT_EQ(QImage(QString::fromStdString(screen.string())).size(), QSize(1920, 1080));

    EXPECT_EQ(run(""), 2);
    EXPECT_EQ(run("--window nope " + out.string()), 2);
    EXPECT_EQ(run("--screen NOPE-9 " + out.string()), 1);
    EXPECT_EQ(run((folder / "no-such-folder" / "x.png").string()), 1);
}

}  // namespace
