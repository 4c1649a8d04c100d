// main() for `display` tests: each test process gets a virtual X display of
// its own, so parallel tests never see each other's windows and pixels read
// back from the X server are this test's own. The primary monitor is
// "eDP-1" (1920 × 1080 at 0, 0) on a 3200 × 1080 screen; tests add more
// with VirtualMonitors. Listing the tests starts nothing.
#include "support/display/ForkTiedToParent.h"

#include <QApplication>

#include <gmock/gmock.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

bool onlyLists(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0)
            return true;
    return false;
}

// Only a hang guard: Xvfb starts and stops within a second even on a loaded
// machine.
constexpr auto kStartLimit = std::chrono::seconds(30);

// The private X server, from its start until it is stopped.
class Server {
public:
    // Starts Xvfb in its own session and waits until it answers a client;
    // false, with what went wrong on stderr, when it does not in time.
    bool start()
    {
        int pipeFds[2];
        if (::pipe(pipeFds) != 0) {
            std::perror("The private virtual display could not be started: pipe");
            return false;
        }
        // The server ends with the test process however that ends, not only
        // when main() gets to stop it.
        m_pid = kel::test::forkTiedToParent();
        if (m_pid == 0) {
            ::setsid();
            ::close(pipeFds[0]);
            const std::string fd = std::to_string(pipeFds[1]);
            // -noreset keeps the monitors when a client disconnects, and
            // keeps clients that are connecting just then from being dropped
            // by the reset the last client's leaving would bring.
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "3200x1080x24", "-nolisten", "tcp",
                     "-noreset", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(pipeFds[1]);
        if (m_pid < 0) {
            ::close(pipeFds[0]);
            std::perror("The private virtual display could not be started: fork");
            return false;
        }
        const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
        const bool reported = readDisplayNumber(pipeFds[0], deadline);
        ::close(pipeFds[0]);
        return reported && waitUntilAnswered(deadline);
    }

    // Whether the server has ended (reaped here if so).
    bool ended()
    {
        if (!m_ended && m_pid > 0 && ::waitpid(m_pid, nullptr, WNOHANG) == m_pid)
            m_ended = true;
        return m_ended;
    }

    // SIGTERM, and SIGKILL for a server that has not ended within the hang
    // guard.
    void stop()
    {
        if (m_pid <= 0 || ended())
            return;
        ::kill(m_pid, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
        while (!ended() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!ended()) {
            std::fprintf(stderr, "The private virtual display %s (Xvfb) ignored SIGTERM and was killed\n",
                         m_display.c_str());
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_ended = true;
        }
    }

    // ":N"
    const std::string& display() const { return m_display; }

private:
    // Xvfb writes its display number and a newline once it listens.
    bool readDisplayNumber(int fd, std::chrono::steady_clock::time_point deadline)
    {
        std::string number;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
            const int polled = left.count() > 0 ? ::poll(&ready, 1, static_cast<int>(left.count())) : 0;
            if (polled < 0 && errno == EINTR)
                continue;
            if (polled == 0) {
                std::fprintf(stderr, "The private virtual display (Xvfb) reported no display number within %d s\n",
                             static_cast<int>(kStartLimit.count()));
                return false;
            }
            char c = 0;
            const ssize_t got = polled > 0 ? ::read(fd, &c, 1) : -1;
            if (got < 0 && errno == EINTR)
                continue;
            if (got == 1 && c != '\n') {
                number += c;
                continue;
            }
            if (got == 1 && !number.empty()) {
                m_display = ":" + number;
                return true;
            }
            // The pipe closed (or failed) before a whole number: the server
            // ended, or Xvfb is not installed.
            std::fprintf(stderr, "The private virtual display (Xvfb) did not start\n");
            return false;
        }
    }

    // The number comes once the server listens; a client must also get
    // through before the tests connect.
    bool waitUntilAnswered(std::chrono::steady_clock::time_point deadline)
    {
        for (;;) {
            xcb_connection_t* connection = xcb_connect(m_display.c_str(), nullptr);
            const bool answered = xcb_connection_has_error(connection) == 0;
            xcb_disconnect(connection);
            if (answered)
                return true;
            if (ended()) {
                std::fprintf(stderr, "The private virtual display %s (Xvfb) ended before it answered a client\n",
                             m_display.c_str());
                return false;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                std::fprintf(stderr, "The private virtual display %s (Xvfb) did not answer a client within %d s\n",
                             m_display.c_str(), static_cast<int>(kStartLimit.count()));
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    pid_t m_pid = -1;
    bool m_ended = false;
    std::string m_display;
};

// Mesa's GLX unloads its DRI driver when Qt closes the X connection, while
// blocks the driver allocated are still held only by its own globals. Once
// the driver is unmapped, LeakSanitizer reports them from an unknown module
// that no suppression can name, so the driver stays loaded until exit.
void keepDriDriversLoaded()
{
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            const std::string_view name = info->dlpi_name ? info->dlpi_name : "";
            if (name.ends_with("_dri.so"))
                ::dlopen(info->dlpi_name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        },
        nullptr);
}

}  // namespace

int main(int argc, char** argv)
{
    if (onlyLists(argc, argv)) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        testing::InitGoogleMock(&argc, argv);
        return RUN_ALL_TESTS();
    }
    Server server;
    if (!server.start()) {
        server.stop();
        return 1;
    }
    ::setenv("DISPLAY", server.display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::unsetenv("WAYLAND_DISPLAY");
    int result = 1;
    if (std::system("xrandr --setmonitor '*eDP-1' 1920/508x1080/286+0+0 screen >/dev/null 2>&1") != 0) {
        std::fprintf(stderr, "xrandr could not define the primary monitor on the private display %s%s\n",
                     server.display().c_str(), server.ended() ? ", whose server (Xvfb) has ended" : "");
    } else {
        QApplication app(argc, argv);
        testing::InitGoogleMock(&argc, argv);
        result = RUN_ALL_TESTS();
        keepDriDriversLoaded();
    }
    if (result != 0 && server.ended())
        std::fprintf(stderr, "The private virtual display %s (Xvfb) ended while the tests ran\n",
                     server.display().c_str());
    server.stop();
    return result;
}
