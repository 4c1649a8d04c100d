#pragma once

#include "support/FileText.h"

#include <sys/types.h>

#include <cerrno>
#include <csignal>
#include <string>

namespace kel::test {

// Whether the process is gone, or a zombie that its parent has not reaped
// yet.
inline bool processEnded(pid_t pid)
{
    if (::kill(pid, 0) != 0)
        return errno == ESRCH;
    const std::string stat = readFileText("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() &&
           (stat[close + 2] == 'Z' || stat[close + 2] == 'X');
}

}  // namespace kel::test
