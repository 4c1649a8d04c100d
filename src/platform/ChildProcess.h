#pragma once

#include "platform/Result.h"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kel {

// How a child process ended: its exit code, or the signal that ended it.
struct ChildExitStatus {
    bool signaled = false;
    int value = 0;  // the exit code, or the signal number
    // "exit code 3" or "signal 9 (Killed)".
    std::string describe() const;
};

// A helper program started with its stdin and stdout on pipes (or both on one
// end of a Unix stream socket, which can also carry descriptors) and its
// stderr shared with ours. Nothing else of this process leaks into it: only
// descriptors 0, 1 and 2 reach it, its signal mask is empty and SIGPIPE,
// SIGTERM and SIGINT have their default actions. Its environment is ours with
// the given overrides.
//
// Owned by one thread at a time; the descriptors may be polled, read and
// written from that thread. The destructor closes the pipes, kills a child
// that still runs and reaps it, so no zombie is left.
class ChildProcess {
public:
    using EnvironmentOverrides = std::vector<std::pair<std::string, std::string>>;
    enum class Stdio { pipes, socket };

    // The error's message is the system's text for the cause, e.g. "No such
    // file or directory".
    static Result<std::unique_ptr<ChildProcess>> spawn(const std::filesystem::path& path,
                                                      const std::vector<std::string>& arguments,
                                                      const EnvironmentOverrides& environmentOverrides = {},
                                                      Stdio stdio = Stdio::pipes);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return m_pid; }
    // Our ends of the child's stdin (write) and stdout (read); -1 once closed
    // and with Stdio::socket.
    int stdinFd() const { return m_stdin; }
    int stdoutFd() const { return m_stdout; }
    void closeStdin();
    // Our end of the socket that is the child's stdin and stdout
    // (Stdio::socket); -1 otherwise and once closed.
    int socketFd() const { return m_socket; }
    void closeSocket();
    // The pidfd, readable once the child has ended; -1 where the kernel has
    // none. Stays ours.
    int pidFd() const { return m_pidfd; }

    // Sends a signal unless the child was reaped already.
    void kill(int signal);
    // Waits up to `timeout` for the child to end and reaps it: its status, or
    // none when it still runs. Once reaped, the status at once.
    std::optional<ChildExitStatus> wait(std::chrono::milliseconds timeout);

private:
    ChildProcess() = default;
    pid_t m_pid = -1;
    int m_pidfd = -1;
    int m_stdin = -1;
    int m_stdout = -1;
    int m_socket = -1;
    std::optional<ChildExitStatus> m_status;
};

}  // namespace kel
