// The virtual display that the display tests' main() starts for each test
// process: it must not outlive a process that is killed before it can stop
// the server itself, or every timed-out or crashed test leaves an X server
// running on the machine.
#include "ChildProcess.h"
#include "support/FileText.h"
#include "support/ProcessState.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include <unistd.h>

namespace kel::test {
namespace {

// Set in the environment of the copy of this test that gets killed.
constexpr const char* kVictimVariable = "KEL_PRIVATE_DISPLAY_VICTIM";

// The X server that main() started for this process: its child named Xvfb.
int privateServer()
{
    std::istringstream children(readFileText("/proc/self/task/" + std::to_string(::getpid()) + "/children"));
    int pid = 0;
    while (children >> pid)
        if (readFileText("/proc/" + std::to_string(pid) + "/comm") == "Xvfb\n")
            return pid;
    return -1;
}

TEST(PrivateDisplayTest, TheServerEndsWhenTheTestProcessIsKilled)
{
    if (std::getenv(kVictimVariable)) {
        // The killed copy: reports its server and waits to be killed.
        std::printf("server %d\n", privateServer());
        std::fflush(stdout);
        ::pause();
        return;
    }

    TempDir dir;
    const auto out = dir / "stdout.txt";
    ::setenv(kVictimVariable, "1", 1);
    ChildProcess victim({std::filesystem::read_symlink("/proc/self/exe").string(),
                         "--gtest_filter=PrivateDisplayTest.TheServerEndsWhenTheTestProcessIsKilled"},
                        out, dir / "stderr.txt");
    ::unsetenv(kVictimVariable);

    // Its stdout also holds the test runner's lines.
    std::string report;
    ASSERT_TRUE(pollUntil([&] {
        const std::string text = readFileText(out);
        const auto line = text.find("server ");
        if (line != std::string::npos && text.find('\n', line) != std::string::npos)
            report = text.substr(line);
        return !report.empty() || victim.hasExited();
    }));
    int server = -1;
    std::sscanf(report.c_str(), "server %d", &server);
    ASSERT_GT(server, 0) << "the killed copy found no server: " << readFileText(out) << readFileText(dir / "stderr.txt");
    ASSERT_FALSE(processEnded(server));

    ::kill(victim.pid(), SIGKILL);
    EXPECT_EQ(victim.waitForExit(), -1);  // killed, not exited
    const bool ended = pollUntil([&] { return processEnded(server); });
    if (!ended)
        ::kill(server, SIGKILL);  // leave no server behind, even when failing
    EXPECT_TRUE(ended) << "the X server " << server << " outlived its killed test process";
}

}  // namespace
}  // namespace kel::test
