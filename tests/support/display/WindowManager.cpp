/*
 * Starts openbox on the private display and queries it and the X server through xprop and
 * xwininfo, parsing their text output with regular expressions. The constructor forks the manager
 * and polls until it either exits or has named its check window; the static queries need no
 * running instance and read window state and frame geometry for any top-level window.
 */
#include "support/display/WindowManager.h"

#include "support/display/ForkTiedToParent.h"

#include "display/ChildProcess.h"

#include <QByteArray>
#include <QStandardPaths>
#include <QTest>
#include <QWidget>

#include <csignal>
#include <regex>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kel::test {

namespace {

constexpr int kHangGuardMs = 60'000;

// A window manager that follows the extended hints names its check window
// on the root window, and that window carries the manager's name (one that
// has gone may leave the id of a window that no longer exists).
bool managed()
{
    static const std::regex checkWindow("window id # (0x[0-9a-f]+)");
    // The capture is the hex id in xprop's line; a root without the property yields no match and
    // false.
    const std::string root = commandOutput("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null");
    std::smatch match;
    if (!std::regex_search(root, match, checkWindow))
        return false;
    const std::string name = commandOutput("xprop -id " + match[1].str() + " _NET_WM_NAME 2>/dev/null");
    return name.find("Openbox") != std::string::npos;
}

}  // namespace

WindowManager::WindowManager()
{
    // Found before the fork: the child of a process with threads only makes
    // calls that allocate nothing, which a search of PATH would.
    const QByteArray program = QStandardPaths::findExecutable(QStringLiteral("openbox")).toLocal8Bit();
    if (program.isEmpty())
        return;
    m_pid = forkTiedToParent();
    if (m_pid == 0) {
        // Both output streams go to /dev/null so the manager's messages do not mix with the test's
        // output.
        const int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, STDOUT_FILENO);
        ::dup2(quiet, STDERR_FILENO);
        ::execl(program.constData(), "openbox", "--sm-disable", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (m_pid <= 0)
        return;
    bool exited = false;
    // Each poll reaps the child if it has exited, so m_running is true only when the screen became
    // managed within the guard and the process was still alive.
    m_running = QTest::qWaitFor(
                    [&] {
                        exited = ::waitpid(m_pid, nullptr, WNOHANG) == m_pid;
                        return exited || managed();
                    },
                    kHangGuardMs) &&
                !exited;
    // A reaped pid is dropped so the destructor neither signals nor waits on it.
    if (exited)
        m_pid = -1;
}

WindowManager::~WindowManager()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    ::waitpid(m_pid, nullptr, 0);
}

std::string WindowManager::state(const QWidget& window)
{
    return state(window.winId());
}

std::string WindowManager::state(WId window)
{
    const std::string output = commandOutput("xprop -id " + std::to_string(window) + " WM_STATE 2>/dev/null");
    static const std::regex line("window state: (\\w+)");
    std::smatch match;
    return std::regex_search(output, match, line) ? match[1].str() : std::string();
}

QRect WindowManager::frame(WId window)
{
    const std::string id = std::to_string(window);
    const std::string info = commandOutput("xwininfo -id " + id + " 2>/dev/null");
    if (info.find("Map State: IsViewable") == std::string::npos)
        return {};
    const auto number = [&](const char* pattern) {
        std::smatch match;
        // A field missing from xwininfo's output reads as 0.
        return std::regex_search(info, match, std::regex(pattern)) ? std::stoi(match[1].str()) : 0;
    };
    const QRect inside(number("Absolute upper-left X: +(-?\\d+)"), number("Absolute upper-left Y: +(-?\\d+)"),
                       number("Width: (\\d+)"), number("Height: (\\d+)"));
    const std::string extents = commandOutput("xprop -id " + id + " _NET_FRAME_EXTENTS 2>/dev/null");
    std::smatch match;
    if (!std::regex_search(extents, match, std::regex("= (\\d+), (\\d+), (\\d+), (\\d+)")))
        return inside;
    // Extents come as left, right, top, bottom; e.g. inside (100, 50, 800 × 600) with 1, 1, 20, 4
    // becomes (99, 30, 802 × 624).
    return inside.adjusted(-std::stoi(match[1].str()), -std::stoi(match[3].str()), std::stoi(match[2].str()),
                           std::stoi(match[4].str()));
}

}  // namespace kel::test
