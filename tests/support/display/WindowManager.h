#pragma once

#include <QRect>
#include <QtGui/qwindowdefs.h>

#include <string>

#include <sys/types.h>

class QWidget;

namespace kel::test {

// openbox on the test's private display, for what only a window manager
// does: minimising a window, activating one on request. The constructor
// returns once openbox manages the screen (isRunning() says whether it got
// there within a generous hang guard); the destructor ends it. GUI thread:
// the waits run the test's event loop, as the application's windows are
// taken over by the window manager meanwhile.
class WindowManager {
public:
    WindowManager();
    ~WindowManager();
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    bool isRunning() const { return m_running; }

    // The ICCCM state the window manager gives a top-level window: "Normal",
    // "Iconic" (minimised), "Withdrawn", or empty when it has none.
    static std::string state(const QWidget& window);
    static std::string state(WId window);

    // Where the X server shows a top-level window, with the frame the
    // window manager gave it (_NET_FRAME_EXTENTS), in root coordinates;
    // empty while it is not viewable.
    static QRect frame(WId window);

private:
    pid_t m_pid = -1;
    bool m_running = false;
};

}  // namespace kel::test
