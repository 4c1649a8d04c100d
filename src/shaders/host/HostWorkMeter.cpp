#include "shaders/host/HostWorkMeter.h"

#include "platform/ProcessThreads.h"
#include "platform/UsableCores.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace kel::shaders {

namespace {

using namespace std::chrono_literals;

// Re-listing the threads costs a directory walk; a host makes its threads
// when its context is made, so once a second is plenty.
constexpr auto kRescanInterval = 1s;

// The first figure of a schedstat file ("ran waited slices", nanoseconds).
bool readSchedstatRan(int fd, std::chrono::nanoseconds& ran)
{
    char text[96];
    const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
    if (got <= 0)
        return false;
    text[got] = '\0';
    unsigned long long running = 0;
    if (std::sscanf(text, "%llu", &running) != 1)
        return false;
    ran = std::chrono::nanoseconds(static_cast<std::int64_t>(running));
    return true;
}

// A thread's state letter and its user and system time from its stat file
// ("tid (name) S ppid ... utime stime ..."); the name may hold anything, so
// the fields are read after its last ')'.
bool readStat(int fd, char& state, std::chrono::nanoseconds& cpu)
{
    char text[1024];
    const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
    if (got <= 0)
        return false;
    text[got] = '\0';
    const char* afterName = std::strrchr(text, ')');
    if (!afterName)
        return false;
    unsigned long long user = 0;
    unsigned long long system = 0;
    // State, then ppid pgrp session tty_nr tpgid flags minflt cminflt majflt
    // cmajflt, then utime and stime.
    if (std::sscanf(afterName + 1, " %c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &state, &user,
                    &system) != 3)
        return false;
    static const long ticks = ::sysconf(_SC_CLK_TCK);
    cpu = std::chrono::nanoseconds(static_cast<std::int64_t>((user + system) * 1'000'000'000ULL /
                                                              static_cast<unsigned long long>(ticks > 0 ? ticks : 100)));
    return true;
}

}  // namespace

HostWorkMeter::HostWorkMeter(pid_t pid)
    : m_pid(pid)
    , m_cores(usableCores(pid))
{
}

HostWorkMeter::~HostWorkMeter()
{
    for (auto& [tid, thread] : m_threads) {
        if (thread.schedstat >= 0)
            ::close(thread.schedstat);
        ::close(thread.stat);
    }
}

void HostWorkMeter::findThreads()
{
    m_cores = usableCores(m_pid);
    const std::string folder = "/proc/" + std::to_string(m_pid) + "/task/";
    for (const pid_t tid : threadsOf(m_pid)) {
        if (m_threads.contains(tid))
            continue;
        const std::string thread = folder + std::to_string(tid);
        const int stat = ::open((thread + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
        if (stat < 0)
            continue;  // ended meanwhile
        int schedstat = -1;
        if (m_schedstat) {
            schedstat = ::open((thread + "/schedstat").c_str(), O_RDONLY | O_CLOEXEC);
            // A kernel without scheduler statistics has no such file at all;
            // the stat file's coarser times stand in.
            if (schedstat < 0 && errno == ENOENT)
                m_schedstat = false;
        }
        m_threads[tid] = Thread{schedstat, stat, 0ns};
    }
}

HostWork HostWorkMeter::read(std::chrono::steady_clock::time_point now)
{
    if (!m_lastScan || now - *m_lastScan >= kRescanInterval) {
        m_lastScan = now;
        findThreads();
    }
    std::vector<ThreadInterval> intervals;
    intervals.reserve(m_threads.size());
    for (auto it = m_threads.begin(); it != m_threads.end();) {
        Thread& thread = it->second;
        char state = '?';
        std::chrono::nanoseconds cpu{0};
        std::chrono::nanoseconds ran = thread.ran;
        const bool alive = readStat(thread.stat, state, cpu) &&
                           (m_schedstat && thread.schedstat >= 0 ? readSchedstatRan(thread.schedstat, ran)
                                                                 : (ran = cpu, true));
        if (!alive) {
            // The thread ended: what it ran still counts, and it asks no more.
            if (thread.schedstat >= 0)
                ::close(thread.schedstat);
            ::close(thread.stat);
            it = m_threads.erase(it);
            continue;
        }
        intervals.push_back({std::max(ran - thread.ran, 0ns), state == 'R'});
        thread.ran = ran;
        ++it;
    }
    const auto interval = m_lastReading ? std::chrono::duration_cast<std::chrono::nanoseconds>(now - *m_lastReading)
                                        : 0ns;
    m_lastReading = now;
    accountInterval(m_total, intervals, interval, m_cores);
    return m_total;
}

void accountInterval(HostWork& total, const std::vector<ThreadInterval>& threads, std::chrono::nanoseconds interval,
                     int cores)
{
    std::chrono::nanoseconds ran{0};
    int wanting = 0;
    int runnable = 0;
    for (const ThreadInterval& thread : threads) {
        ran += thread.ran;
        runnable += thread.runnable ? 1 : 0;
        wanting += thread.runnable || thread.ran > 0ns ? 1 : 0;
        total.asked += thread.runnable ? std::max(interval, thread.ran) : thread.ran;
    }
    total.ran += ran;
    total.runnable = runnable;
    if (interval > 0ns && wanting > 0)
        total.own += std::min(ran / std::min(wanting, std::max(cores, 1)), interval);
}

}  // namespace kel::shaders
