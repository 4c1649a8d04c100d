#pragma once

#include "platform/netmon/InterfaceMonitoring.h"

#include <chrono>
#include <memory>

namespace kel::netmon {

// Watches the kernel's routing netlink groups for links and IPv4 addresses on
// a thread of its own ("kel.remote.sacn.netlink") and posts one report per
// burst of messages to the queue given to start(): after a message, whatever
// else is pending is read without blocking, then one report goes out. When
// the netlink socket cannot be opened it polls the interface list instead
// and reports when the set of (name, index, flags) differs from the last one
// seen, the first taken by start().
//
// start() is called once, from any thread. cancel() never blocks. The
// destructor cancels and joins the thread; destroy the monitor elsewhere
// than in one of its own reports.
class InterfaceMonitor final : public InterfaceMonitoring {
public:
    struct Options {
        bool useNetlink = true;  // false forces the polling fallback
        std::chrono::milliseconds pollInterval{2000};
    };

    InterfaceMonitor();
    explicit InterfaceMonitor(Options options);
    ~InterfaceMonitor() override;
    InterfaceMonitor(const InterfaceMonitor&) = delete;
    InterfaceMonitor& operator=(const InterfaceMonitor&) = delete;

    void start(std::shared_ptr<SerialQueue> queue, std::function<void()> handler) override;
    void cancel() override;

    // True once start() found netlink usable; false while polling instead.
    bool usesNetlink() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

}  // namespace kel::netmon
