#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>

namespace kel::test {

// `stress-ng --cpu <workers>` at normal priority for at most `duration`,
// ended with the object: by default one worker per core, in a session of its
// own as a program started elsewhere would be.
class BusyMachine {
public:
    struct Options {
        int workers = 0;  // 0: one per core of the machine
        // The core the workers are pinned to; none: any.
        std::optional<int> core;
        // False: in this process's session, as a program started from the
        // same terminal would be.
        bool ownSession = true;
    };

    explicit BusyMachine(std::chrono::seconds duration);
    BusyMachine(std::chrono::seconds duration, Options options);
    ~BusyMachine();
    BusyMachine(const BusyMachine&) = delete;
    BusyMachine& operator=(const BusyMachine&) = delete;

    // Whether stress-ng can be run here.
    static bool available();

private:
    pid_t m_pid = -1;
};

}  // namespace kel::test
