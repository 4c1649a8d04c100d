#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace kel::test {

// fork() for a helper process (an X server, a window manager) that must end
// with the test process however that ends: a crash, an abort, the SIGKILL of
// a ctest timeout. In the child, a parent that died before the death signal
// was set ends the child at once. Returns what fork() returns.
inline pid_t forkTiedToParent()
{
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit(127);
    }
    return pid;
}

}  // namespace kel::test
