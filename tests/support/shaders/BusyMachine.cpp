#include "support/shaders/BusyMachine.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

namespace kel::test {

BusyMachine::BusyMachine(std::chrono::seconds duration)
{
    const std::string workers = std::to_string(std::thread::hardware_concurrency());
    const std::string timeout = std::to_string(duration.count()) + "s";
    m_pid = ::fork();
    if (m_pid == 0) {
        // A session of its own, as a program an operator starts elsewhere.
        ::setsid();
        ::execlp("stress-ng", "stress-ng", "--quiet", "--cpu", workers.c_str(), "--timeout", timeout.c_str(),
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
}

BusyMachine::~BusyMachine()
{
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
