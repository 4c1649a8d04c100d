/*
 * Checks InterfaceMonitor in both netlink and polling mode: it reports once on start through the
 * given SerialQueue and never after cancel. Also checks that the NetworkInterfaces lookups skip
 * loopback and resolve names.
 */
#include "platform/SerialQueue.h"
#include "platform/netmon/InterfaceMonitor.h"
#include "platform/netmon/NetworkInterfaces.h"

#include <gtest/gtest.h>

#include <atomic>

namespace kel::netmon {
namespace {

// Changes of links are exercised in a network namespace (NetnsTest); here
// only what holds on any machine.
TEST(InterfaceMonitor, ReportsOnceAtStartAndNothingAfterCancel)
{
    for (const bool netlink : {true, false}) {
        SCOPED_TRACE(netlink ? "netlink" : "polling");
        auto queue = std::make_shared<SerialQueue>("kel.test.netlink");
        std::atomic<int> reports{0};
        {
            InterfaceMonitor::Options options;
            options.useNetlink = netlink;
            InterfaceMonitor monitor(options);
            monitor.start(queue, [&] { ++reports; });
            // An empty sync returns only after everything posted before it has run, so the start
            // report has landed.
            queue->sync([] {});
            EXPECT_EQ(reports.load(), 1);
            EXPECT_EQ(monitor.usesNetlink(), netlink);
            monitor.cancel();
        }  // joins the monitor's thread
        // A second sync catches any report posted while the monitor was being cancelled and
        // destroyed.
        queue->sync([] {});
        EXPECT_EQ(reports.load(), 1);
        queue->shutdown();
    }
}

TEST(NetworkInterfaces, LoopbackIsNeverActiveAndAliasesResolveToTheirDevice)
{
    for (const auto& entry : activeIPv4Interfaces())
        EXPECT_NE(entry.name, "lo");
    // An alias such as lo:7 resolves to its device's index, and 0 stands for no such interface,
    // including an empty name.
    EXPECT_EQ(interfaceIndex("lo:7"), interfaceIndex("lo"));
    EXPECT_NE(interfaceIndex("lo"), 0u);
    EXPECT_EQ(interfaceIndex("nosuch0"), 0u);
    EXPECT_EQ(interfaceIndex(""), 0u);
}

}  // namespace
}  // namespace kel::netmon
