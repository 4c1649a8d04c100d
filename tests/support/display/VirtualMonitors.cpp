/*
 * Defines and deletes RandR monitors by running xrandr through std::system, then runs the event
 * loop until Qt's screen list gains or loses a screen of that name, so a test sees the change in
 * QGuiApplication::screens() once a call returns true.
 */
#include "support/display/VirtualMonitors.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>

#include <chrono>
#include <cstdlib>

namespace kel::test {

namespace {

bool listed(const std::string& name)
{
    for (const QScreen* screen : QGuiApplication::screens())
        if (screen->name().toStdString() == name)
            return true;
    return false;
}

// Processes events in 10 ms slices until the name's presence matches wanted; false after 30 s.
bool waitUntilListed(const std::string& name, bool wanted)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (listed(name) != wanted) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

}  // namespace

bool VirtualMonitors::add(const std::string& name, int width, int height, int x, int y)
{
    // Millimetres at about 96 dpi; Qt only needs them to be plausible.
    const std::string command = "xrandr --setmonitor " + name + " " + std::to_string(width) + "/" +
                                std::to_string(width * 254 / 960) + "x" + std::to_string(height) + "/" +
                                std::to_string(height * 254 / 960) + "+" + std::to_string(x) + "+" +
                                std::to_string(y) + " none >/dev/null 2>&1";
    // Example: 1920 × 1080 gives 1920/508x1080/285, since integer division drops the .75 of
    // 285.75.
    return std::system(command.c_str()) == 0 && waitUntilListed(name, true);
}

bool VirtualMonitors::remove(const std::string& name)
{
    const std::string command = "xrandr --delmonitor " + name + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0 && waitUntilListed(name, false);
}

}  // namespace kel::test
