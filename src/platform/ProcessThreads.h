#pragma once

#include <sys/types.h>

#include <vector>

namespace kel {

// The threads of process `pid` now, from /proc (none when it is gone).
std::vector<pid_t> threadsOf(pid_t pid);

}  // namespace kel
