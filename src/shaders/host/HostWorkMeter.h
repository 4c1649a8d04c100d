#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace kel::shaders {

// What a process's threads did since it started, as the kernel can tell it
// at the moment of a reading. The kernel adds a thread's wait for a core to
// its statistics only once the thread gets one, so a wait in progress shows
// nowhere but in the thread's state: runnable (R) without having run.
// Everything here is built from what the threads ran and from their states,
// never from the waits the kernel has accounted so far.
struct HostWork {
    // CPU time the threads ran (/proc/PID/task/TID/schedstat, else the
    // process's CPU clock).
    std::chrono::nanoseconds ran{0};
    // The wall time of the host's own work: each interval between readings
    // counts as the CPU time its threads ran there, shared among the threads
    // that wanted a core in it (ran or are runnable), at most one per core
    // the process may use, and at most the interval. Eight threads drawing at
    // once count once; one drawing while seven wait counts an eighth.
    std::chrono::nanoseconds own{0};
    // Thread time asked for: a thread runnable at a reading asked for the
    // whole interval before it, one that is not asked for what it ran.
    std::chrono::nanoseconds asked{0};
    // Threads runnable (running or waiting for a core) at the last reading.
    int runnable = 0;
};

// Reads HostWork of one process. Keeps its threads' files open between
// readings and looks for new threads (and the cores the process may use)
// once a second, so that a reading costs a few small reads per thread.
// Owned by one thread.
class HostWorkMeter {
public:
    explicit HostWorkMeter(pid_t pid);
    ~HostWorkMeter();
    HostWorkMeter(const HostWorkMeter&) = delete;
    HostWorkMeter& operator=(const HostWorkMeter&) = delete;

    // The totals since the process started (threads that ended keep what
    // they had counted at the last reading), read at `now`.
    HostWork read(std::chrono::steady_clock::time_point now);

private:
    struct Thread {
        int schedstat = -1;
        int stat = -1;
        std::chrono::nanoseconds ran{0};
    };
    void findThreads();

    const pid_t m_pid;
    bool m_schedstat = true;
    int m_cores = 1;
    std::map<pid_t, Thread> m_threads;
    HostWork m_total;
    std::optional<std::chrono::steady_clock::time_point> m_lastReading;
    std::optional<std::chrono::steady_clock::time_point> m_lastScan;
};

// One thread between two readings: the CPU time it ran, and whether it is
// runnable at the second.
struct ThreadInterval {
    std::chrono::nanoseconds ran{0};
    bool runnable = false;
};

// Adds one interval of the process's threads to `total` (see HostWork),
// with `cores` the cores the process may use.
void accountInterval(HostWork& total, const std::vector<ThreadInterval>& threads, std::chrono::nanoseconds interval,
                     int cores);

}  // namespace kel::shaders
