#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>

namespace kel::shaders {

// How shader hosts share the cores with the canvas, with each other and with
// whatever else runs. A host starts at `fittingNice` (a small share that
// still guarantees it progress beside programs at normal priority); once its
// frames cost more than a tick on average it drops to `dearNice`, or to the
// idle class with `dearIdle`, so that a dear shader slows itself rather than
// the canvas or a cheap neighbour. Dropping is for good: a process may lower
// its own priority but not raise it again.
struct ShaderHostPriorityPolicy {
    int fittingNice = 10;
    int dearNice = 19;
    bool dearIdle = false;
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

// Sets the calling process's threads to `nice` with a short time slice, so
// that a thread of the canvas that wakes takes the core from a host at once.
// For the host itself, before it makes its renderer's threads (they inherit
// both).
void enterHostScheduling(int nice);

}  // namespace kel::shaders
