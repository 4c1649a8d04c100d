#pragma once

#include "support/FileText.h"

#include <sys/types.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>

namespace kel::test {

// The state letter ('R', 'S', 'T', 'Z' …) in a process's or a thread's stat
// file (/proc/PID/stat, /proc/PID/task/TID/stat); 0 when it cannot be read.
inline char stateInStat(const std::filesystem::path& statFile)
{
    const std::string stat = readFileText(statFile);
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : 0;
}

// Whether the process is gone, or a zombie that its parent has not reaped
// yet.
inline bool processEnded(pid_t pid)
{
    if (::kill(pid, 0) != 0)
        return errno == ESRCH;
    const char state = stateInStat("/proc/" + std::to_string(pid) + "/stat");
    return state == 'Z' || state == 'X';
}

}  // namespace kel::test
