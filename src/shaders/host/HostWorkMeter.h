#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace kel::shaders {

// How much a process's threads ran and how long they waited for a core, in
// total, as the scheduler counts it (/proc/PID/task/TID/schedstat). Where
// the kernel keeps no such figures, the process's CPU clock stands in for the
// running time and the waiting time is unknown.
struct HostWork {
    std::chrono::nanoseconds ran{0};
    std::chrono::nanoseconds waited{0};
    bool waitKnown = false;
};

// Reads HostWork of one process. Keeps its threads' files open between
// readings and looks for new threads once a second, so that a reading costs
// a few small reads. Owned by one thread.
class HostWorkMeter {
public:
    explicit HostWorkMeter(pid_t pid);
    ~HostWorkMeter();
    HostWorkMeter(const HostWorkMeter&) = delete;
    HostWorkMeter& operator=(const HostWorkMeter&) = delete;

    // The totals since the process started (threads that ended keep what
    // they had counted at the last reading).
    HostWork read();

private:
    struct Thread {
        int fd = -1;
        std::chrono::nanoseconds ran{0};
        std::chrono::nanoseconds waited{0};
    };
    void findThreads();

    const pid_t m_pid;
    bool m_schedstat = true;
    std::map<pid_t, Thread> m_threads;
    std::chrono::nanoseconds m_endedRan{0};
    std::chrono::nanoseconds m_endedWaited{0};
    std::optional<std::chrono::steady_clock::time_point> m_lastScan;
};

// The threads of a process now (none when it is gone).
std::vector<pid_t> threadsOf(pid_t pid);

// The wall time a host spent on its own work between two readings: the
// interval scaled by the share of its threads' demand that got a core, so
// that waiting for a core does not count, and eight threads working at once
// count once. With the waiting time unknown, the running time stands in,
// capped at the interval.
std::chrono::nanoseconds ownWork(const HostWork& before, const HostWork& after, std::chrono::nanoseconds interval);

}  // namespace kel::shaders
