// main() for `display` tests: each test process gets a virtual X display of
// its own, so parallel tests never see each other's windows and pixels read
// back from the X server are this test's own. The primary monitor is
// "eDP-1" (1920 × 1080 at 0, 0) on a 3200 × 1080 screen; tests add more
// with VirtualMonitors. Listing the tests starts nothing.
#include <QApplication>

#include <gmock/gmock.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <string>
#include <string_view>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

bool onlyLists(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0)
            return true;
    return false;
}

// Starts Xvfb in its own session; returns its pid and display number.
std::pair<pid_t, std::string> startXvfb()
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return {-1, {}};
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The server ends with the test process however that ends (a crash,
        // an abort, the SIGKILL of a ctest timeout), not only when main()
        // gets to stop it. The parent may have died before this call.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit(127);
        ::setsid();
        ::close(pipeFds[0]);
        const std::string fd = std::to_string(pipeFds[1]);
        // -noreset keeps the monitors when a client disconnects.
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "3200x1080x24", "-nolisten", "tcp",
                 "-noreset", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    std::string number;
    char c = 0;
    while (::read(pipeFds[0], &c, 1) == 1 && c != '\n')
        number += c;
    ::close(pipeFds[0]);
    return {pid, number};
}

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
    const auto [xvfb, display] = startXvfb();
    if (xvfb <= 0 || display.empty()) {
        std::fprintf(stderr, "The private virtual display could not be started\n");
        return 1;
    }
    ::setenv("DISPLAY", (":" + display).c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::unsetenv("WAYLAND_DISPLAY");
    int result = 1;
    if (std::system("xrandr --setmonitor '*eDP-1' 1920/508x1080/286+0+0 screen >/dev/null 2>&1") != 0) {
        std::fprintf(stderr, "xrandr could not define the primary monitor\n");
    } else {
        QApplication app(argc, argv);
        testing::InitGoogleMock(&argc, argv);
        result = RUN_ALL_TESTS();
        keepDriDriversLoaded();
    }
    ::kill(xvfb, SIGTERM);
    ::waitpid(xvfb, nullptr, 0);
    return result;
}
