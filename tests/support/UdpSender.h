#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kel::test {

// A plain UDP socket that sends datagrams, for feeding receivers in tests
// and tools. Multicast goes out of the interface given to
// multicastInterface(), with TTL 1 and without local loopback.
class UdpSender {
public:
    UdpSender();
    ~UdpSender();
    UdpSender(const UdpSender&) = delete;
    UdpSender& operator=(const UdpSender&) = delete;

    // False when the interface is unknown.
    bool multicastInterface(const std::string& name);
    // False when the datagram could not be sent whole.
    bool send(const std::vector<uint8_t>& bytes, const std::string& address, uint16_t port);

private:
    int m_fd = -1;
};

// How long a test waits for something that normally takes milliseconds
// before calling it a hang: far beyond any delay a loaded machine causes.
inline constexpr std::chrono::milliseconds kHangGuard{30000};

// Checks `condition` every few milliseconds until it holds or `timeout`
// passes; for waiting on counters that have no notification.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = kHangGuard);

}  // namespace kel::test
