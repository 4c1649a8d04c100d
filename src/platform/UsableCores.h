#pragma once

#include <sys/types.h>

namespace kel {

// The cores that process `pid` (0: this one) may run on, at least 1: what
// `taskset` or a container leaves it, not the machine's count. Threads and
// processes started later inherit the same set.
int usableCores(pid_t pid = 0);

}  // namespace kel
