/*
 * Runs stress-ng as a forked child while the object lives: the constructor builds the argument
 * list and execs it in the child, and the destructor sends SIGTERM and reaps the child.
 */
#include "support/shaders/BusyMachine.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace kel::test {

BusyMachine::BusyMachine(std::chrono::seconds duration)
    : BusyMachine(duration, Options{})
{
}

BusyMachine::BusyMachine(std::chrono::seconds duration, Options options)
{
    // A count of zero or less means one worker per hardware thread, e.g. "8" on an eight-thread
    // machine; a duration of 10 s becomes "10s".
    const std::string workers =
        std::to_string(options.workers > 0 ? static_cast<unsigned>(options.workers) : std::thread::hardware_concurrency());
    const std::string timeout = std::to_string(duration.count()) + "s";
    // Declared at this scope rather than inside the if below, so the pointer pushed from it stays
    // valid until the exec.
    const std::string core = options.core ? std::to_string(*options.core) : std::string();
    std::vector<const char*> arguments{"stress-ng", "--quiet", "--cpu", workers.c_str(), "--timeout", timeout.c_str()};
    if (options.core) {
        arguments.push_back("--taskset");
        arguments.push_back(core.c_str());
    }
    arguments.push_back(nullptr);
    m_pid = ::fork();
    if (m_pid == 0) {
        if (options.ownSession)
            ::setsid();
        ::execvp("stress-ng", const_cast<char* const*>(arguments.data()));
        ::_exit(127);
    }
}

BusyMachine::~BusyMachine()
{
    // A failed fork leaves -1, so nothing is signalled or waited for.
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
}

bool BusyMachine::available()
{
    return std::system("command -v stress-ng > /dev/null 2>&1") == 0;
}

}  // namespace kel::test
