/*
 * Runs a program with its stdout and stderr on pipes and reads them a line at a time against
 * deadlines. The constructor starts the child in a new session with the pipes' write ends on
 * descriptors 1 and 2. readLine buffers stdout in m_pending, hands out whole lines and copies each
 * into m_output, draining stderr into m_errors after every read. wait reaps the child while
 * keeping both pipes emptied; the destructor kills and reaps any child whose exit wait never saw.
 */
#include "e2e/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

extern char** environ;

namespace kel::test {

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments)
{
    int out[2];
    int err[2];
    // O_CLOEXEC keeps these descriptors out of the child; only the copies dup2 places on 1 and 2
    // survive the exec.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // A session of its own, as a desktop starts an application: the kernel
    // then schedules it as a group apart from the programs of the test's
    // session, so that a busy program started beside the suite (CI under
    // load) does not starve the idle-class shader hosts it starts.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    const int result = posix_spawn(&m_pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write ends so that the child holds the only writers; otherwise read
    // would never see end of file after the child exits.
    close(out[1]);
    close(err[1]);
    m_out = out[0];
    m_err = err[0];
    if (result != 0)
        throw std::runtime_error("cannot start " + program);
    // stderr is nonblocking so that drainErrors stops as soon as nothing is waiting; stdout stays
    // blocking because readLine polls before each read.
    fcntl(m_err, F_SETFL, O_NONBLOCK);
}

ChildProcess::~ChildProcess()
{
    // m_exitCode is set only once wait has reaped the child, so without it the child may still run
    // or be an unreaped zombie.
    if (!m_exitCode && m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    close(m_out);
    close(m_err);
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (const auto newline = m_pending.find('\n'); newline != std::string::npos) {
            std::string line = m_pending.substr(0, newline);
            m_pending.erase(0, newline + 1);
            m_output += line + "\n";
            return line;
        }
        // The time left is measured again on each pass, so a poll that times out or is interrupted
        // loops back to this check.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        pollfd fd{m_out, POLLIN, 0};
        if (poll(&fd, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = read(m_out, buffer, sizeof buffer);
        // End of file or an error ends the read; any text without a final newline stays in
        // m_pending.
        if (n <= 0)
            return std::nullopt;
        m_pending.append(buffer, static_cast<std::size_t>(n));
        drainErrors();
    }
}

bool ChildProcess::waitForLine(const std::string& text, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        // Lines that do not match are still consumed, and readLine has already kept them in
        // m_output.
        const auto line = readLine(left);
        if (!line)
            return false;
        if (line->find(text) != std::string::npos)
            return true;
    }
}

void ChildProcess::signal(int number)
{
    // Once the child is reaped its pid may be reused, so no signal is sent.
    if (!m_exitCode)
        kill(m_pid, number);
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!m_exitCode) {
        // Keep the pipes flowing so the child never blocks on a full one.
        while (readLine(std::chrono::milliseconds(5))) {
        }
        int status = 0;
        const pid_t done = waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            // A child killed by SIGKILL (9) gives 128 + 9 = 137.
            m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
    }
    // After the exit, the remaining lines are read with a longer poll, and the unterminated rest
    // is then appended to m_output.
    while (readLine(std::chrono::milliseconds(50))) {
    }
    m_output += m_pending;
    m_pending.clear();
    drainErrors();
    return m_exitCode;
}

void ChildProcess::drainErrors()
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(m_err, buffer, sizeof buffer);
        if (n <= 0)
            return;
        m_errors.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace kel::test
