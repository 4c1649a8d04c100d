/*
 * Tests ChildProcess::spawn and the handle it returns: pipes to the child's stdin and stdout, a
 * bounded wait that yields an exit status or a signal, kill, and reaping on destruction. The tests
 * also check what the child inherits: only descriptors 0 to 2, the given environment overrides,
 * and an empty signal mask. Spawn failures come back as an error whose message is the system's
 * text for the cause.
 */
#include "platform/ChildProcess.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace kel {
namespace {

using namespace std::chrono_literals;

// Reads until end of file or a read error, or until 30 seconds pass with no data, and returns
// whatever arrived by then.
std::string readAll(int fd)
{
    std::string text;
    char buffer[256];
    for (;;) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 30'000) <= 0)
            break;  // hang guard
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

TEST(ChildProcessTest, CatEchoesWhatItIsGivenAndExitsAtEndOfInput)
{
    auto child = ChildProcess::spawn("/bin/cat", {});
    ASSERT_TRUE(child.ok()) << child.error().message;
    // The explicit length of 14 keeps the embedded NUL, so the test checks that the bytes pass
    // through unchanged and not as a C string.
    const std::string text("bytes\0and more", 14);
    ASSERT_EQ(::write((*child)->stdinFd(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
    (*child)->closeStdin();
    EXPECT_EQ(readAll((*child)->stdoutFd()), text);
    const auto status = (*child)->wait(30s);
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->signaled);
    EXPECT_EQ(status->value, 0);
}

TEST(ChildProcessTest, AMissingProgramIsAnErrorNamingTheCause)
{
    auto child = ChildProcess::spawn("/nonexistent/kel-no-such-helper", {});
    ASSERT_FALSE(child.ok());
    EXPECT_EQ(child.error().message, "No such file or directory");
}

TEST(ChildProcessTest, AKilledChildReportsItsSignal)
{
    auto child = ChildProcess::spawn("/bin/cat", {});
    ASSERT_TRUE(child.ok());
    // A zero timeout polls without blocking; an empty result means the child is still running.
    EXPECT_FALSE((*child)->wait(0ms));
    (*child)->kill(SIGKILL);
    const auto status = (*child)->wait(30s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->signaled);
    EXPECT_EQ(status->value, SIGKILL);
    EXPECT_EQ(status->describe().rfind("signal 9", 0), 0u) << status->describe();
}

TEST(ChildProcessTest, OnlyTheStandardDescriptorsAndTheEnvironmentOverridesReachTheChild)
{
    // A descriptor of ours without close-on-exec must not leak.
    int leaky[2];
    ASSERT_EQ(::pipe(leaky), 0);
    // The pipe is still open while spawn runs and is closed only afterwards, so it could reach the
    // child only by inheritance.
    auto child = ChildProcess::spawn("/bin/sh", {"-c", "ls /proc/self/fd; echo \"KEL=$KEL_CHILD_TEST\""},
                                     {{"KEL_CHILD_TEST", "set"}});
    ::close(leaky[0]);
    ::close(leaky[1]);
    ASSERT_TRUE(child.ok());
    (*child)->closeStdin();
    const std::string output = readAll((*child)->stdoutFd());
    // sh runs ls as a child: ls lists 0, 1, 2 and its own listing descriptor.
    std::string listed;
    std::size_t lines = 0;
    // Counts every line except the KEL= line. Four are expected: 0, 1 and 2, plus the descriptor
    // ls uses to read /proc/self/fd.
    for (std::size_t begin = 0; begin < output.size();) {
        const auto end = output.find('\n', begin);
        const std::string line = output.substr(begin, end - begin);
        if (line.rfind("KEL=", 0) != 0) {
            ++lines;
            listed += line + " ";
        }
        // A last line with no newline ends the loop instead of searching past the end.
        begin = end == std::string::npos ? output.size() : end + 1;
    }
    EXPECT_EQ(lines, 4u) << listed;
    EXPECT_EQ(listed.rfind("0 1 2 ", 0), 0u) << listed;
    EXPECT_NE(output.find("KEL=set"), std::string::npos) << output;
}

TEST(ChildProcessTest, DestroyingARunningChildLeavesNoZombie)
{
    pid_t pid = 0;
    {
        auto child = ChildProcess::spawn("/bin/sleep", {"60"});
        ASSERT_TRUE(child.ok());
        pid = (*child)->pid();
    }
    errno = 0;
    // ECHILD means the pid is no longer a child waiting to be reaped, so destruction both ended
    // and reaped the process.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(ChildProcessTest, TheChildStartsWithAnEmptySignalMask)
{
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigset_t previous;
    // SIGTERM stays blocked only while spawn runs; if the child inherited that mask, the kill
    // below would stay pending and the wait would report no exit.
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &previous), 0);
    auto child = ChildProcess::spawn("/bin/sleep", {"60"});
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ASSERT_TRUE(child.ok());
    (*child)->kill(SIGTERM);
    const auto status = (*child)->wait(30s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->signaled);
    EXPECT_EQ(status->value, SIGTERM);
}

}  // namespace
}  // namespace kel
