/*
 * Starts a program with posix_spawn, wiring its standard input and output either to two pipes or
 * to one end of a Unix socket pair, and owns the parent's ends, the pid and a pidfd for it. The
 * child gets an empty signal mask, default handling for SIGPIPE, SIGTERM and SIGINT, and the
 * parent's environment with the overrides applied. wait polls for exit and caches the status; once
 * it is cached, kill does nothing and the destructor skips its own reaping. A child still unreaped
 * at destruction is sent SIGKILL and waited for without limit.
 */
#include "platform/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// glibc 2.36 declares these without C linkage in C++.
extern "C" {
#include <sys/pidfd.h>
}
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

extern char** environ;

namespace kel {

namespace {

void closeFd(int& fd)
{
    // Resetting to -1 makes a second call a no-op, so the destructor may close what closeStdin or
    // closeSocket already closed.
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

ChildExitStatus statusOf(int raw)
{
    // A process ended by a signal reports the signal number; one that exited reports its exit
    // code, e.g. exit(3) gives {false, 3}.
    if (WIFSIGNALED(raw))
        return {true, WTERMSIG(raw)};
    return {false, WEXITSTATUS(raw)};
}

// Owns the spawn attributes and file actions for the length of one spawn.
struct SpawnSetup {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};
    SpawnSetup()
    {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

std::string ChildExitStatus::describe() const
{
    if (signaled) {
        // sigdescr_np returns null for a number with no description, and the parenthesised part is
        // then left out.
        const char* name = ::sigdescr_np(value);
        return "signal " + std::to_string(value) + (name ? " (" + std::string(name) + ")" : std::string());
    }
    return "exit code " + std::to_string(value);
}

Result<std::unique_ptr<ChildProcess>> ChildProcess::spawn(const std::filesystem::path& path,
                                                          const std::vector<std::string>& arguments,
                                                          const EnvironmentOverrides& environmentOverrides,
                                                          Stdio stdio)
{
    // [0] is the child's end, [1] ours; with a socket both pairs name the
    // same two ends, each descriptor held once in toChild.
    int toChild[2] = {-1, -1};
    int fromChild[2] = {-1, -1};
    if (stdio == Stdio::socket) {
        int ends[2] = {-1, -1};
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            return Error{std::strerror(errno)};
        toChild[0] = ends[0];
        toChild[1] = ends[1];
    } else {
        if (::pipe2(toChild, O_CLOEXEC) != 0)
            return Error{std::strerror(errno)};
        if (::pipe2(fromChild, O_CLOEXEC) != 0) {
            const int error = errno;
            closeFd(toChild[0]);
            closeFd(toChild[1]);
            return Error{std::strerror(error)};
        }
    }
    // In socket mode the child's single end serves as both its stdin and stdout; fromChild is then
    // never opened and stays -1.
    const int childOut = stdio == Stdio::socket ? toChild[0] : fromChild[1];

    SpawnSetup setup;
    // dup2 clears close-on-exec on the copies; everything from 3 up is closed.
    posix_spawn_file_actions_adddup2(&setup.actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&setup.actions, childOut, 1);
    // Descriptor 2 is not touched by these actions, so the child keeps whatever the parent has
    // there.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);

    // The spawning thread may block signals (the vet thread blocks SIGPIPE);
    // the child must start clean.
    sigset_t empty;
    sigemptyset(&empty);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    posix_spawnattr_setsigmask(&setup.attributes, &empty);
    // Signals the parent ignores stay ignored across exec, so these three are reset to their
    // default action.
    posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::map<std::string, std::string> environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string text(*entry);
        const auto equals = text.find('=');
        if (equals != std::string::npos)
            environment[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : environmentOverrides)
        environment[name] = value;
    std::vector<std::string> environmentTexts;
    for (const auto& [name, value] : environment)
        environmentTexts.push_back(name + "=" + value);
    std::vector<char*> environmentPointers;
    // The pointers address the strings in environmentTexts, which must neither grow nor be
    // destroyed before posix_spawn returns.
    for (auto& text : environmentTexts)
        environmentPointers.push_back(text.data());
    environmentPointers.push_back(nullptr);

    std::string program = path.string();
    std::vector<std::string> argumentTexts;
    argumentTexts.push_back(program);
    argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argumentPointers;
    for (auto& text : argumentTexts)
        argumentPointers.push_back(text.data());
    argumentPointers.push_back(nullptr);

    pid_t pid = -1;
    // posix_spawn does not search PATH, so path must name the program itself; it returns an error
    // number rather than setting errno.
    const int spawned = ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes,
                                      argumentPointers.data(), environmentPointers.data());
    // The parent drops the child's ends whether or not the spawn worked, so reading our end sees
    // end of file once the child closes its copies.
    closeFd(toChild[0]);
    closeFd(fromChild[1]);
    if (spawned != 0) {
        closeFd(toChild[1]);
        closeFd(fromChild[0]);
        return Error{std::strerror(spawned)};
    }

    std::unique_ptr<ChildProcess> child(new ChildProcess());
    child->m_pid = pid;
    if (stdio == Stdio::socket) {
        child->m_socket = toChild[1];
    } else {
        child->m_stdin = toChild[1];
        child->m_stdout = fromChild[0];
    }
    // pidfd_open can fail and leave -1; kill and wait then fall back to the plain pid and a 1 ms
    // sleep loop.
    child->m_pidfd = ::pidfd_open(pid, 0);
    return child;
}

ChildProcess::~ChildProcess()
{
    closeFd(m_stdin);
    closeFd(m_stdout);
    closeFd(m_socket);
    // An unreaped child is killed and reaped here, blocking until it is gone, so no zombie is left
    // behind.
    if (!m_status) {
        kill(SIGKILL);
        int raw = 0;
        while (::waitpid(m_pid, &raw, 0) < 0 && errno == EINTR) {
        }
    }
    closeFd(m_pidfd);
}

void ChildProcess::closeStdin()
{
    closeFd(m_stdin);
}

void ChildProcess::closeSocket()
{
    closeFd(m_socket);
}

void ChildProcess::kill(int signal)
{
    if (m_status)
        return;
    // Through the pidfd where there is one: a pid could be reused only after
    // we reap it, but the pidfd names this very process in any case.
    if (m_pidfd >= 0)
        ::pidfd_send_signal(m_pidfd, signal, nullptr, 0);
    else
        ::kill(m_pid, signal);
}

std::optional<ChildExitStatus> ChildProcess::wait(std::chrono::milliseconds timeout)
{
    if (m_status)
        return m_status;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int raw = 0;
        const pid_t reaped = ::waitpid(m_pid, &raw, WNOHANG);
        if (reaped == m_pid) {
            m_status = statusOf(raw);
            closeFd(m_pidfd);
            return m_status;
        }
        if (reaped < 0 && errno != EINTR)
            return std::nullopt;  // not our child any more; nothing to wait for
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        if (m_pidfd >= 0) {
            // The pidfd becomes readable when the process exits; the wait is capped to keep the
            // millisecond count within int, and a zero timeout makes a single non-blocking check.
            pollfd entry{m_pidfd, POLLIN, 0};
            ::poll(&entry, 1, static_cast<int>(std::min<long long>(left.count(), 1'000'000)));
        } else {
            ::usleep(1000);
        }
    }
}

}  // namespace kel
