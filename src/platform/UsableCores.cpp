/*
 * Counts the CPUs in the process's affinity mask, and falls back to hardware_concurrency when that
 * cannot be read; the result is never below 1.
 */
#include "platform/UsableCores.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace kel {

int usableCores(pid_t pid)
{
    cpu_set_t usable;
    CPU_ZERO(&usable);
    if (::sched_getaffinity(pid, sizeof usable, &usable) == 0)
        return std::max(CPU_COUNT(&usable), 1);
    return std::max(static_cast<int>(std::thread::hardware_concurrency()), 1);
}

}  // namespace kel
