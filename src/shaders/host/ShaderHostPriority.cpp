#include "shaders/host/ShaderHostPriority.h"

#include "platform/ProcessThreads.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace kel::shaders {

namespace {

// The kernel's sched_attr, which the C library does not declare.
struct SchedAttributes {
    std::uint32_t size;
    std::uint32_t policy;
    std::uint64_t flags;
    std::int32_t nice;
    std::uint32_t priority;
    std::uint64_t runtime;
    std::uint64_t deadline;
    std::uint64_t period;
};

// The shortest slice the scheduler takes: a host's thread gives way to a
// waking thread of normal priority after at most this long.
constexpr std::uint64_t kHostSliceNanoseconds = 100'000;

void setThread(pid_t tid, int nice, bool idle)
{
    if (idle) {
        sched_param none{};
        ::sched_setscheduler(tid, SCHED_IDLE, &none);
        return;
    }
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice);
}

}  // namespace

ShaderHostPriority::ShaderHostPriority(pid_t pid, const ShaderHostPriorityPolicy& policy)
    : m_pid(pid)
    , m_policy(policy)
    // Started in the idle class, a host has nowhere lower to drop to.
    , m_dear(policy.fittingNice >= ShaderHostPriorityPolicy::kIdleClass && policy.dearIdle)
{
}

void ShaderHostPriority::frameDone(std::chrono::nanoseconds work)
{
    if (m_dear || m_pid <= 0)
        return;
    m_recentWork += work;
    if (++m_recentFrames < m_policy.judgedFrames)
        return;
    if (m_recentWork / m_recentFrames > m_policy.tick) {
        m_dear = true;
        m_applied = false;
    }
    m_recentWork = {};
    m_recentFrames = 0;
}

void ShaderHostPriority::apply()
{
    if (m_applied || m_pid <= 0)
        return;
    m_applied = true;
    for (const pid_t tid : threadsOf(m_pid))
        setThread(tid, m_policy.dearNice, m_policy.dearIdle);
}

void enterHostScheduling(int nice, std::optional<int> groupNice)
{
    if (groupNice && ::setsid() >= 0) {
        // Where the kernel has no autogroups the file is missing: the
        // session alone changes nothing then.
        if (FILE* group = std::fopen("/proc/self/autogroup", "w")) {
            std::fprintf(group, "%d", std::clamp(*groupNice, 0, 19));
            std::fclose(group);
        }
    }
    if (nice >= ShaderHostPriorityPolicy::kIdleClass) {
        setThread(0, 19, false);
        setThread(0, 19, true);
        return;
    }
    ::setpriority(PRIO_PROCESS, 0, nice);
    SchedAttributes attributes{};
    attributes.size = sizeof attributes;
    attributes.policy = SCHED_OTHER;
    attributes.nice = nice;
    attributes.runtime = kHostSliceNanoseconds;
    // Kernels before custom slices refuse or ignore the runtime; the nice
    // level set above stands either way.
    ::syscall(SYS_sched_setattr, 0, &attributes, 0);
}

}  // namespace kel::shaders
