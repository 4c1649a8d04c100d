// kel-headless: holds SIGINT and SIGTERM, then becomes the tool itself
// (kel-headless-core, beside this program). The tool needs some 160 shared
// libraries, and loading them takes a few tenths of a second before any of its
// code runs; a signal in that time ended it at once, with no report. This
// program needs the C library only. The signal mask and a signal that is
// pending both carry over through exec, so the tool takes such a signal once
// its quit handler is in place and ends with its report and exit code 0.

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

int main(int, char** argv)
{
    sigset_t quitSignals;
    sigemptyset(&quitSignals);
    sigaddset(&quitSignals, SIGINT);
    sigaddset(&quitSignals, SIGTERM);
    sigprocmask(SIG_BLOCK, &quitSignals, nullptr);

    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length > 0)
        self[length] = '\0';
    const char* slash = length > 0 ? std::strrchr(self, '/') : nullptr;
    if (!slash) {
        std::fprintf(stderr, "kel-headless: cannot find its own folder\n");
        return 1;
    }
    char core[PATH_MAX];
    if (std::snprintf(core, sizeof core, "%.*s/kel-headless-core", static_cast<int>(slash - self), self)
        >= static_cast<int>(sizeof core)) {
        std::fprintf(stderr, "kel-headless: its folder's path is too long\n");
        return 1;
    }
    execv(core, argv);
    std::fprintf(stderr, "kel-headless: cannot run %s: %s\n", core, std::strerror(errno));
    return 1;
}
