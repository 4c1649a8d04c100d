// kel-grab-screen on the test's private display.
#include "support/TempDir.h"
#include "support/display/VirtualMonitors.h"

#include <QCoreApplication>
#include <QColor>
#include <QImage>
#include <QPalette>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

int run(const std::string& arguments)
{
    const int status = std::system((std::string(KEL_GRAB_SCREEN) + " " + arguments + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What it prints on stdout.
std::string printed(const std::string& arguments)
{
    std::string text;
    if (FILE* pipe = ::popen((std::string(KEL_GRAB_SCREEN) + " " + arguments + " 2>/dev/null").c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe))
            text += buffer;
        ::pclose(pipe);
    }
    return text;
}

TEST(KelGrabScreenTest, GrabsAWindowAScreenAndRefusesBadUsage)
{
    kel::test::TempDir folder;
    QWidget window;
    window.setFixedSize(321, 123);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, QColor(0x12, 0xab, 0x34));
    window.setPalette(palette);
    window.setAutoFillBackground(true);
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

    // A pixel alone, without a file; the window is painted some time after
    // it is exposed.
    const std::string id = std::to_string(window.winId());
    while (printed("--window " + id + " --pixel 320,122") != "#12ab34\n") {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << printed("--window " + id + " --pixel 320,122");
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    EXPECT_EQ(run("--window " + id + " --pixel 321,0"), 1);  // outside the grab
    for (const char* bad : {"1", "1,2,3", "-1,2", "a,2", ","})
        EXPECT_EQ(run("--window " + id + " --pixel " + bad), 2) << bad;

    const auto screen = folder / "screen.png";
    ASSERT_EQ(run("--screen eDP-1 " + screen.string()), 0);
    EXPECT_EQ(QImage(QString::fromStdString(screen.string())).size(), QSize(1920, 1080));

    EXPECT_EQ(run(""), 2);
    EXPECT_EQ(run("--window nope " + out.string()), 2);
    EXPECT_EQ(run("--screen NOPE-9 " + out.string()), 1);
    EXPECT_EQ(run((folder / "no-such-folder" / "x.png").string()), 1);
}

// A monitor away from the root's origin is grabbed as it shows: a window
// placed on it appears at its place within the grab.
TEST(KelGrabScreenTest, GrabsAMonitorNotAtTheOrigin)
{
    ASSERT_TRUE(kel::test::VirtualMonitors::add("HDMI-1", 1280, 720, 1920, 200));
    kel::test::TempDir folder;
    // Unmanaged (there is no window manager here), so it lies exactly where put.
    QWidget window(nullptr, Qt::X11BypassWindowManagerHint | Qt::FramelessWindowHint);
    window.setGeometry(1920 + 300, 200 + 100, 200, 150);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, QColor(0x56, 0x9a, 0xcd));
    window.setPalette(palette);
    window.setAutoFillBackground(true);
    window.show();
    // The window is painted some time after it is shown.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (printed("--screen HDMI-1 --pixel 399,174") != "#569acd\n") {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << printed("--screen HDMI-1 --pixel 399,174");
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    const auto out = folder / "hdmi.png";
    ASSERT_EQ(run("--screen HDMI-1 " + out.string()), 0);
    const QImage image(QString::fromStdString(out.string()));
    ASSERT_EQ(image.size(), QSize(1280, 720));
    // Its corners inside, the root's black just outside.
    EXPECT_EQ(image.pixelColor(300, 100), QColor(0x56, 0x9a, 0xcd));
    EXPECT_EQ(image.pixelColor(499, 249), QColor(0x56, 0x9a, 0xcd));
    EXPECT_NE(image.pixelColor(299, 100), QColor(0x56, 0x9a, 0xcd));
    EXPECT_NE(image.pixelColor(500, 249), QColor(0x56, 0x9a, 0xcd));
    EXPECT_TRUE(kel::test::VirtualMonitors::remove("HDMI-1"));
}

}  // namespace
