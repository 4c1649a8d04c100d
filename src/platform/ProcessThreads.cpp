/*
 * Lists a process's thread ids by reading its /proc/<pid>/task directory, which has one entry per
 * thread.
 */
#include "platform/ProcessThreads.h"

#include <dirent.h>

#include <cstdlib>
#include <string>

namespace kel {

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

}  // namespace kel
