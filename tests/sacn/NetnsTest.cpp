#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

// The namespace scenarios change links, so they run in a network namespace
// of their own: `unshare -n` as root, else `unshare -rn` (a user namespace).
std::string unshareCommand()
{
    if (geteuid() == 0 && std::system("unshare -n true >/dev/null 2>&1") == 0)
        return "unshare -n";
    if (std::system("unshare -rn true >/dev/null 2>&1") == 0)
        return "unshare -rn";
    return {};
}

void runScenario(const char* mode)
{
    const std::string unshare = unshareCommand();
    if (unshare.empty())
        GTEST_SKIP() << "network namespaces are refused here (unshare -n and unshare -rn both failed)";
    const std::string command = unshare + " " + KEL_SACN_NETNS_SCENARIO + " " + mode;
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << command;
    EXPECT_EQ(WEXITSTATUS(status), 0) << command << " (3 means the namespace could not be set up)";
}

TEST(NetworkNamespace, MulticastOnAVethPairReachesTheAdapterThroughLinkChanges)
{
    runScenario("adapter");
}

TEST(NetworkNamespace, MulticastIsTakenOnlyForItsGroupOnJoinedInterfaces)
{
    runScenario("hub");
}

TEST(NetworkNamespace, InterfaceMonitorReportsANewLinkByNetlinkAndByPolling)
{
    runScenario("monitor");
}

}  // namespace
