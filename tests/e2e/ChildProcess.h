#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kel::test {

// A program run by a test, in a session of its own, with its stdout and
// stderr read through pipes. The destructor kills it if it still runs.
class ChildProcess {
public:
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The next line of stdout, or none at its end or after `timeout`.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout);
    // Reads stdout lines until one contains `text`; every line read is kept
    // in output().
    bool waitForLine(const std::string& text, std::chrono::milliseconds timeout);
    void signal(int number);
    int pid() const { return m_pid; }
    // The exit code (128 + signal when killed), or none after `timeout`.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    // Everything read from stdout so far, and all of stderr once it exited.
    const std::string& output() const { return m_output; }
    const std::string& errors() const { return m_errors; }

private:
    void drainErrors();

    int m_pid = -1;
    int m_out = -1;
    int m_err = -1;
    std::string m_pending;
    std::string m_output;
    std::string m_errors;
    std::optional<int> m_exitCode;
};

}  // namespace kel::test
