#include "shaders/host/HostWorkMeter.h"

#include <dirent.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace kel::shaders {

namespace {

using namespace std::chrono_literals;

// Re-listing the threads costs a directory walk; a host makes its threads
// when its context is made, so once a second is plenty.
constexpr auto kRescanInterval = 1s;

// "ran waited slices" in nanoseconds; false when the file says otherwise.
bool readSchedstat(int fd, std::chrono::nanoseconds& ran, std::chrono::nanoseconds& waited)
{
    char text[96];
    const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
    if (got <= 0)
        return false;
    text[got] = '\0';
    unsigned long long running = 0;
    unsigned long long waiting = 0;
    if (std::sscanf(text, "%llu %llu", &running, &waiting) != 2)
        return false;
    ran = std::chrono::nanoseconds(static_cast<std::int64_t>(running));
    waited = std::chrono::nanoseconds(static_cast<std::int64_t>(waiting));
    return true;
}

}  // namespace

HostWorkMeter::HostWorkMeter(pid_t pid)
    : m_pid(pid)
{
}

HostWorkMeter::~HostWorkMeter()
{
    for (auto& [tid, thread] : m_threads)
        ::close(thread.fd);
}

void HostWorkMeter::findThreads()
{
    const std::string folder = "/proc/" + std::to_string(m_pid) + "/task/";
    for (const pid_t tid : threadsOf(m_pid)) {
        if (m_threads.contains(tid))
            continue;
        const std::string path = folder + std::to_string(tid) + "/schedstat";
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            // A kernel without scheduler statistics has no such file at all.
            if (errno == ENOENT && ::access((folder + std::to_string(tid)).c_str(), F_OK) == 0)
                m_schedstat = false;
            continue;
        }
        m_threads[tid].fd = fd;
    }
}

HostWork HostWorkMeter::read()
{
    HostWork work;
    if (m_schedstat) {
        const auto now = std::chrono::steady_clock::now();
        if (!m_lastScan || now - *m_lastScan >= kRescanInterval) {
            m_lastScan = now;
            findThreads();
        }
    }
    if (!m_schedstat) {
        clockid_t clock{};
        timespec spent{};
        if (::clock_getcpuclockid(m_pid, &clock) == 0 && ::clock_gettime(clock, &spent) == 0)
            work.ran = std::chrono::seconds(spent.tv_sec) + std::chrono::nanoseconds(spent.tv_nsec);
        return work;
    }
    for (auto it = m_threads.begin(); it != m_threads.end();) {
        Thread& thread = it->second;
        if (!readSchedstat(thread.fd, thread.ran, thread.waited)) {
            // The thread ended: what it had done still counts.
            m_endedRan += thread.ran;
            m_endedWaited += thread.waited;
            ::close(thread.fd);
            it = m_threads.erase(it);
            continue;
        }
        work.ran += thread.ran;
        work.waited += thread.waited;
        ++it;
    }
    work.ran += m_endedRan;
    work.waited += m_endedWaited;
    work.waitKnown = true;
    return work;
}

std::vector<pid_t> threadsOf(pid_t pid)
{
    std::vector<pid_t> threads;
    DIR* tasks = ::opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
    if (!tasks)
        return threads;
    while (const dirent* entry = ::readdir(tasks))
        if (const pid_t tid = static_cast<pid_t>(std::atoi(entry->d_name)); tid > 0)
            threads.push_back(tid);
    ::closedir(tasks);
    return threads;
}

std::chrono::nanoseconds ownWork(const HostWork& before, const HostWork& after, std::chrono::nanoseconds interval)
{
    if (interval <= 0ns)
        return 0ns;
    const auto ran = std::max(after.ran - before.ran, 0ns);
    if (!after.waitKnown || !before.waitKnown)
        return std::min(ran, interval);
    const auto waited = std::max(after.waited - before.waited, 0ns);
    if (ran + waited <= 0ns)
        return 0ns;
    const double share = static_cast<double>(ran.count()) / static_cast<double>((ran + waited).count());
    return std::chrono::nanoseconds(static_cast<std::int64_t>(static_cast<double>(interval.count()) * share));
}

}  // namespace kel::shaders
