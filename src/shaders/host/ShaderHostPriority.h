#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>

namespace kel::shaders {

// How shader hosts share the cores with the canvas, with each other and with
// whatever else runs. A host starts at `fittingNice` (or in the idle
// scheduling class); once its frames cost more than a tick on average it
// drops to `dearNice`, or to the idle class with `dearIdle`. Dropping is for
// good: a process may lower its own priority but not raise it again.
//
// The default keeps every host in the idle class: measured on llvmpipe, any
// host at a nice level, even 19 with two rasteriser threads, cost the
// canvas a third or more of its frames beside three shaders that fit the
// tick, while in the idle class it kept 28–30 fps. A program started in a
// session of its own is scheduled as a group of its own (the kernel's
// autogroups), so beside it the application's hosts still get their share
// of the application's half; only a program of the application's own
// session that keeps every core busy starves them, and then they are slowed,
// never ended. bench-engine's --host-nice, --host-dear-nice, --host-threads
// and --host-group try the others.
struct ShaderHostPriorityPolicy {
    // kIdleClass: the idle scheduling class rather than a nice level.
    static constexpr int kIdleClass = 20;
    int fittingNice = kIdleClass;
    int dearNice = 19;
    bool dearIdle = true;
    // Each host a session of its own, whose group (the kernel's autogroup)
    // is at `groupNice`: the scheduler first shares the cores between
    // groups, so programs of the application's own session cannot starve a
    // host. At 19 the group yields to every other group; tests, whose hosts
    // must draw beside the rest of the suite, take 0.
    bool ownGroup = false;
    int groupNice = 19;
    // Frames whose mean work decides; a tick of the 30 Hz engine is the bar.
    std::size_t judgedFrames = 8;
    std::chrono::microseconds tick{33333};
};

// One host's place in that scheme. Owned by the host service's thread.
class ShaderHostPriority {
public:
    ShaderHostPriority() = default;
    ShaderHostPriority(pid_t pid, const ShaderHostPriorityPolicy& policy);

    // A frame was answered that cost `work` of the host's own time.
    void frameDone(std::chrono::nanoseconds work);
    // Sets every thread of the host to its level, once per change.
    void apply();
    bool dear() const { return m_dear; }

private:
    pid_t m_pid = 0;
    ShaderHostPriorityPolicy m_policy;
    std::chrono::nanoseconds m_recentWork{0};
    std::size_t m_recentFrames = 0;
    bool m_dear = false;
    bool m_applied = true;
};

// Sets the calling process's threads to `nice` (or the idle class, for
// kIdleClass) with a short time slice, so that a thread of the canvas that
// wakes takes the core from a host at once. For the host itself, before it
// makes its renderer's threads (they inherit both).
// With a `groupNice`, first makes the process a session, and so a
// scheduling group, of its own at that nice level.
void enterHostScheduling(int nice, std::optional<int> groupNice);

}  // namespace kel::shaders
