#pragma once

#include "platform/MediaClock.h"
#include "platform/sacn/E131Packet.h"

#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace kel::sacn {

struct ReceiverState;

// The UDP socket that every sACN receiver of a process shares, its multicast
// memberships and its receive thread ("kel.remote.sacn.socket"). One socket,
// demultiplexed by the universe field: of several sockets bound to one port
// each would get multicast, but a unicast datagram reaches only one of them.
//
// The socket is opened by the first Receiver::start() or by open(). The
// receive thread parses, merges under each receiver's lock and posts
// deliveries; it never calls a delegate and never waits for a queue.
// Interfaces of receivers that follow all interfaces are re-evaluated on
// every change that the hub's own InterfaceMonitor reports.
//
// Lock order: hub registry -> memberships -> receiver state. Every method is
// thread-safe. shutdown() (and the destructor) close the socket and join the
// threads: call it from a thread the hub does not own.
class SocketHub {
public:
    struct Config {
        std::string bindAddress = "0.0.0.0";
        uint16_t port = kDefaultPort;  // 0 picks a free port; see localPort()
        std::shared_ptr<const MediaClock> clock;  // null: the steady clock
        bool followInterfaces = true;  // run an InterfaceMonitor
    };

    struct MembershipRefusal {
        std::string group;      // dotted IPv4
        std::string interface;  // name as given, or the index in decimal
        std::string error;
    };

    struct Statistics {
        uint64_t datagramsReceived = 0;
        uint64_t accepted = 0;       // data packets that parsed
        uint64_t ignored = 0;        // synchronization and discovery packets
        uint64_t noReceiver = 0;     // data for a universe nobody receives
        uint64_t wrongGroupOrInterface = 0;
        std::array<uint64_t, kRejectReasonCount> rejected{};
        uint64_t deliveriesPosted = 0;
        std::size_t membershipsHeld = 0;
        std::vector<MembershipRefusal> membershipsRefused;
    };

    // The process's hub, bound to 0.0.0.0:5568. Made on first use.
    static std::shared_ptr<SocketHub> shared();
    static std::shared_ptr<SocketHub> create(Config config);

    ~SocketHub();
    SocketHub(const SocketHub&) = delete;
    SocketHub& operator=(const SocketHub&) = delete;

    // Opens and binds the socket and starts the threads; nothing when open.
    std::error_code open();
    // The bound port, 0 before open().
    uint16_t localPort() const;
    Statistics statistics() const;
    void shutdown();

private:
    friend class Receiver;
    struct Impl;

    explicit SocketHub(Config config);
    std::error_code registerReceiver(const std::shared_ptr<ReceiverState>& state);
    void unregisterReceiver(const std::shared_ptr<ReceiverState>& state);
    std::error_code setInterfaces(const std::shared_ptr<ReceiverState>& state, const std::set<std::string>& names);

    std::unique_ptr<Impl> m_impl;
};

// The multicast group of a universe: 239.255.(U >> 8).(U & 0xFF), host order.
uint32_t multicastGroup(uint16_t universe);

}  // namespace kel::sacn
