#pragma once

#include <sys/types.h>

#include <chrono>

namespace kel::test {

// `stress-ng --cpu <cores>` at normal priority, in a session of its own as a
// program started elsewhere would be: every core busy with another program,
// for at most `duration`, ended with the object.
class BusyMachine {
public:
    explicit BusyMachine(std::chrono::seconds duration);
    ~BusyMachine();
    BusyMachine(const BusyMachine&) = delete;
    BusyMachine& operator=(const BusyMachine&) = delete;

    // Whether stress-ng can be run here.
    static bool available();

private:
    pid_t m_pid = -1;
};

}  // namespace kel::test
