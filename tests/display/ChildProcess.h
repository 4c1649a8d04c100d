#pragma once

// What the display tests need to drive programs in processes of their own:
// the built application or a tool, started with its output in files, and
// polling waits on what those processes leave behind.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kel::test {

using namespace std::chrono_literals;

// External processes cannot be driven by a manual clock: the waits poll
// them, and their limit only catches a hang (generous: under a sanitizer on a
// loaded machine the first launch alone can take over ten seconds).
inline constexpr auto kWatchdog = std::chrono::seconds(60);
inline constexpr auto kPollInterval = std::chrono::milliseconds(50);

template <typename Done>
bool pollUntil(Done done, std::chrono::steady_clock::duration limit = kWatchdog)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kPollInterval);
    }
    return true;
}

// The standard output of a shell command (its stderr is the test's).
inline std::string commandOutput(const std::string& command)
{
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            output.append(buffer, n);
        ::pclose(pipe);
    }
    return output;
}

// One program in a child process, its stdout and stderr in files. With
// `privateFolder`, HOME, XDG_CONFIG_HOME and XDG_DATA_HOME point below it,
// so the program never touches the developer's own settings and library.
// The process is killed when the object goes unless it has been waited for.
class ChildProcess {
public:
    ChildProcess(std::vector<std::string> arguments, const std::filesystem::path& stdoutFile,
                 const std::filesystem::path& stderrFile, const std::filesystem::path& privateFolder = {})
    {
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        m_pid = ::fork();
        if (m_pid == 0) {
            if (!privateFolder.empty()) {
                ::setenv("HOME", (privateFolder / "home").c_str(), 1);
                ::setenv("XDG_CONFIG_HOME", (privateFolder / "config").c_str(), 1);
                ::setenv("XDG_DATA_HOME", (privateFolder / "data").c_str(), 1);
                ::unsetenv("XDG_RUNTIME_DIR");
            }
            ::unsetenv("QT_QPA_PLATFORM");
            const int out = ::open(stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = ::open(stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out, STDOUT_FILENO);
            ::dup2(err, STDERR_FILENO);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }
    ~ChildProcess()
    {
        if (m_pid > 0 && !m_exitCode) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return m_pid; }

    // Whether it has exited, reaping it if so.
    bool hasExited()
    {
        if (m_exitCode)
            return true;
        int status = 0;
        if (m_pid <= 0 || ::waitpid(m_pid, &status, WNOHANG) != m_pid)
            return false;
        m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return true;
    }

    // The exit code, or -1 when it did not exit normally within the watchdog.
    int waitForExit()
    {
        return pollUntil([this] { return hasExited(); }) ? *m_exitCode : -1;
    }

private:
    pid_t m_pid = -1;
    std::optional<int> m_exitCode;
};

}  // namespace kel::test
