/*
 * Wraps one IPv4 datagram socket, which the constructor opens and the destructor closes, for
 * sending whole datagrams to numeric addresses. multicastInterface can steer multicast out of a
 * named interface. Also holds waitUntil, a polling wait for tests.
 */
#include "support/UdpSender.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace kel::test {

// If socket fails, m_fd is -1, the destructor skips close, and every send returns false.
UdpSender::UdpSender()
    : m_fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
{
}

UdpSender::~UdpSender()
{
    if (m_fd >= 0)
        close(m_fd);
}

bool UdpSender::multicastInterface(const std::string& name)
{
    ip_mreqn request{};
    // if_nametoindex gives 0 for an unknown name, which becomes the false return.
    request.imr_ifindex = static_cast<int>(if_nametoindex(name.c_str()));
    if (request.imr_ifindex == 0)
        return false;
    const unsigned char ttl = 1;
    const unsigned char loop = 0;
    // TTL 1 keeps multicast on the local link, and loop 0 keeps this host's sockets from getting
    // copies. Only the interface call below decides the result.
    setsockopt(m_fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    setsockopt(m_fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
    return setsockopt(m_fd, IPPROTO_IP, IP_MULTICAST_IF, &request, sizeof request) == 0;
}

bool UdpSender::send(const std::vector<uint8_t>& bytes, const std::string& address, uint16_t port)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    // Only a numeric dotted-quad parses; a host name such as "localhost" returns false.
    if (inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1)
        return false;
    const ssize_t n = sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    return n == static_cast<ssize_t>(bytes.size());
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the deadline, so one that already holds returns true even
    // with a zero timeout.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace kel::test
