#pragma once

#include <string>

namespace kel::test {

// Adds and removes RandR monitors on the test's private display (xrandr
// --setmonitor / --delmonitor). Qt makes one QScreen per monitor, named
// after it; each call returns once QGuiApplication::screens() shows the
// change (false after a generous hang guard). GUI thread.
class VirtualMonitors {
public:
    static bool add(const std::string& name, int width, int height, int x, int y);
    static bool remove(const std::string& name);
};

}  // namespace kel::test
