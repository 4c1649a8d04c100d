/*
 * Runs the one UDP socket that sACN receivers share. open() binds a nonblocking socket that
 * reports each datagram's destination and arrival interface, then starts a receive thread and,
 * optionally, an interface monitor. Receivers are listed per universe in a registry, and their
 * multicast joins are reference-counted per group and interface index, so receivers of one group
 * share one kernel membership. The receive thread parses each datagram, merges it into every
 * receiver of its universe under that receiver's lock and posts the results to their queues. A
 * sweep expires silent sources about every 100 ms, and shutdown() stops the threads, empties the
 * registry and closes the descriptors.
 */
#include "platform/sacn/SocketHub.h"

#include "platform/SerialQueue.h"
#include "platform/netmon/InterfaceMonitor.h"
#include "platform/netmon/NetworkInterfaces.h"
#include "platform/sacn/ReceiverState.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace kel::sacn {
namespace {

// A datagram longer than this is cut; recvmsg then sets MSG_TRUNC, which is passed to the parser
// as `truncated`.
constexpr std::size_t kReceiveBuffer = 1500;
constexpr int kSocketReceiveBuffer = 1 << 20;
// Bounds how long poll waits, so the sweep still runs roughly on time when no traffic arrives.
constexpr int kPollTimeoutMs = 100;
constexpr auto kSweepInterval = std::chrono::milliseconds(100);
// Caps the reads per wake, so a steady flood still lets the loop check `stopping` and the sweep
// time.
constexpr int kDatagramsPerWake = 64;

// Formats a host-order IPv4 address as dotted text for the refusal list in statistics().
std::string dotted(uint32_t hostOrder)
{
    in_addr address{htonl(hostOrder)};
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

std::error_code lastError()
{
    return {errno, std::system_category()};
}

}  // namespace

uint32_t multicastGroup(uint16_t universe)
{
    return (239u << 24) | (255u << 16) | (uint32_t{universe} >> 8) << 8 | (universe & 0xFFu);
}

struct SocketHub::Impl {
    Config config;
    std::shared_ptr<const MediaClock> clock;

    std::mutex openMutex;  // guards fd, port, the threads and isShutDown
    std::atomic<int> fd{-1};  // written under openMutex, read by joins and the receive loop
    int wakeFd = -1;
    uint16_t port = 0;
    bool isShutDown = false;
    std::atomic<bool> stopping{false};
    std::thread receiveThread;
    std::shared_ptr<SerialQueue> monitorQueue;
    std::unique_ptr<netmon::InterfaceMonitor> monitor;

    std::mutex registryMutex;
    std::map<uint16_t, std::vector<std::shared_ptr<ReceiverState>>> registry;

    // Memberships of the socket, reference-counted across receivers.
    std::mutex membershipMutex;
    // Maps each (group, interface index) to the number of receivers that hold it; an entry exists
    // only while the kernel membership does.
    std::map<std::pair<uint32_t, unsigned>, int> memberships;
    // Last error text per (group, interface label); a later successful join on the same pair
    // removes it.
    std::map<std::pair<uint32_t, std::string>, std::string> refusals;

    mutable std::mutex statsMutex;  // a leaf lock
    Statistics stats;

    // Idempotent while open. After shutdown() it returns operation_canceled, because isShutDown is
    // never reset, so a hub cannot be reopened.
    std::error_code open()
    {
        std::lock_guard lock(openMutex);
        if (isShutDown)
            return std::make_error_code(std::errc::operation_canceled);
        if (fd >= 0)
            return {};
        const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (s < 0)
            return lastError();
        const int on = 1;
        const int off = 0;
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        setsockopt(s, SOL_SOCKET, SO_RCVBUF, &kSocketReceiveBuffer, sizeof kSocketReceiveBuffer);
        // Without this, Linux hands a socket bound to the wildcard address the
        // traffic of every group that any socket of the host joined.
        setsockopt(s, IPPROTO_IP, IP_MULTICAST_ALL, &off, sizeof off);
        // The receive loop needs IP_PKTINFO for the destination group and the arrival interface,
        // so open fails rather than run without it.
        if (setsockopt(s, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0) {
            const auto error = lastError();
            close(s);
            return error;
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(config.port);
        if (inet_pton(AF_INET, config.bindAddress.c_str(), &address.sin_addr) != 1) {
            close(s);
            return std::make_error_code(std::errc::invalid_argument);
        }
        if (bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            const auto error = lastError();
            close(s);
            return error;
        }
        // Reads back the bound port, which the kernel chose when config.port was 0.
        socklen_t length = sizeof address;
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        // The descriptor is published before the thread starts, so its first poll sees a valid
        // socket.
        fd = s;
        receiveThread = std::thread([this] { receiveLoop(); });
        // Monitor callbacks run on their own queue, not on the receive thread, and take the
        // registry and membership locks themselves.
        if (config.followInterfaces) {
            monitorQueue = std::make_shared<SerialQueue>("kel.remote.sacn.hub");
            monitor = std::make_unique<netmon::InterfaceMonitor>();
            monitor->start(monitorQueue, [this] { refreshFollowingReceivers(); });
        }
        return {};
    }

    void shutdown()
    {
        // The thread, monitor and queue are taken out under openMutex, and the lock is dropped
        // before waiting on them, so callers of localPort() or setInterfaces() are not blocked
        // behind the join.
        std::unique_lock lock(openMutex);
        if (isShutDown)
            return;
        isShutDown = true;
        stopping = true;
        auto thread = std::move(receiveThread);
        auto ownMonitor = std::move(monitor);
        auto queue = std::move(monitorQueue);
        lock.unlock();

        if (ownMonitor)
            ownMonitor->cancel();
        // The eventfd write wakes poll at once rather than after up to 100 ms.
        if (wakeFd >= 0) {
            const uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = write(wakeFd, &one, sizeof one);
        }
        if (thread.joinable())
            thread.join();
        ownMonitor.reset();
        if (queue)
            queue->shutdown();

        // The registry is cleared only after the thread has been joined, so no datagram is routed
        // to a receiver after this point. Clearing `active` makes deliveries already queued drop
        // out, and clearing `registered` makes a later unregister return early.
        std::lock_guard registryLock(registryMutex);
        std::lock_guard membershipLock(membershipMutex);
        for (auto& [universe, states] : registry) {
            for (auto& state : states) {
                state->active->store(false);
                state->registered = false;
            }
        }
        registry.clear();
        // No drops are issued: closing the socket below releases its memberships in the kernel.
        memberships.clear();
        // openMutex is taken after the registry lock here, the same order registerReceiver() uses.
        std::lock_guard openLock(openMutex);
        if (fd >= 0)
            close(fd);
        if (wakeFd >= 0)
            close(wakeFd);
        fd = -1;
        wakeFd = -1;
    }

    // --- memberships (membershipMutex held) ---

    bool join(uint32_t group, unsigned index, const std::string& label)
    {
        // operator[] inserts a count of 0 for a new pair. For example, a second receiver of
        // universe 7 on the same interface only raises the count to 2, without a setsockopt call.
        auto& count = memberships[{group, index}];
        if (count > 0) {
            ++count;
            return true;
        }
        ip_mreqn request{};
        request.imr_multiaddr.s_addr = htonl(group);
        request.imr_address.s_addr = htonl(INADDR_ANY);
        request.imr_ifindex = static_cast<int>(index);
        // On failure the zero entry is erased so membershipsHeld counts only real memberships, and
        // the refusal is stored under the receiver's label.
        if (fd < 0 || setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) != 0) {
            memberships.erase({group, index});
            refusals[{group, label}] = fd < 0 ? "socket closed" : std::strerror(errno);
            return false;
        }
        count = 1;
        refusals.erase({group, label});
        return true;
    }

    // An unknown pair is a no-op; only the last holder drops the kernel membership.
    void leave(uint32_t group, unsigned index)
    {
        auto it = memberships.find({group, index});
        if (it == memberships.end())
            return;
        if (--it->second > 0)
            return;
        memberships.erase(it);
        ip_mreqn request{};
        request.imr_multiaddr.s_addr = htonl(group);
        request.imr_address.s_addr = htonl(INADDR_ANY);
        request.imr_ifindex = static_cast<int>(index);
        // Fails for an interface that vanished; the kernel dropped it already.
        if (fd >= 0)
            setsockopt(fd, IPPROTO_IP, IP_DROP_MEMBERSHIP, &request, sizeof request);
    }

    // Brings the receiver's memberships in line with its interface set.
    void applyMemberships(ReceiverState& state)
    {
        // Works out the wanted index-to-name map. An unregistered receiver wants nothing, so the
        // same call that joins on start leaves everything on stop. A name that resolves to index 0
        // is recorded as a refusal and skipped.
        const uint32_t group = multicastGroup(state.universe);
        std::map<unsigned, std::string> wanted;
        if (state.registered) {
            if (state.interfaceNames.empty()) {
                for (const auto& entry : netmon::multicastIPv4Interfaces())
                    wanted.emplace(entry.index, entry.name);
            } else {
                for (const auto& name : state.interfaceNames) {
                    const unsigned index = netmon::interfaceIndex(name);
                    if (index == 0)
                        refusals[{group, name}] = "no such interface";
                    else
                        wanted.emplace(index, name);
                }
            }
        }
        // Rebuilds the set: held indexes that are still wanted stay, the rest are left, and new
        // ones are joined. A failed join stays out of the set, so the next call tries it again.
        std::set<unsigned> joined;
        for (const unsigned index : state.joined) {
            if (wanted.contains(index))
                joined.insert(index);
            else
                leave(group, index);
        }
        for (const auto& [index, label] : wanted) {
            if (!state.joined.contains(index) && join(group, index, label))
                joined.insert(index);
        }
        // `joined` is guarded by the membership lock. The copy the receive thread reads goes under
        // the state mutex, taken last, as the lock order requires.
        state.joined = joined;
        std::lock_guard lock(state.mutex);
        state.acceptedInterfaces = std::move(joined);
    }

    // Only receivers that follow all interfaces are re-evaluated; named interfaces are resolved
    // again only by setInterfaces() or a restart.
    void refreshFollowingReceivers()
    {
        std::lock_guard registryLock(registryMutex);
        std::lock_guard membershipLock(membershipMutex);
        for (auto& [universe, states] : registry) {
            for (auto& state : states) {
                if (state->interfaceNames.empty())
                    applyMemberships(*state);
            }
        }
    }

    // --- receivers ---

    std::error_code registerReceiver(const std::shared_ptr<ReceiverState>& state)
    {
        // Opens on first use before taking the registry lock, since open() takes only openMutex.
        if (auto error = open())
            return error;
        std::lock_guard registryLock(registryMutex);
        {
            // Checked under the registry lock: either shutdown already set the flag, or its later
            // registry clear waits for this lock and removes this state too.
            std::lock_guard openLock(openMutex);
            if (isShutDown)
                return std::make_error_code(std::errc::operation_canceled);
        }
        // A second start() is a no-op.
        if (state->registered)
            return {};
        state->registered = true;
        state->active->store(true);
        registry[state->universe].push_back(state);
        std::lock_guard membershipLock(membershipMutex);
        applyMemberships(*state);
        return {};
    }

    void unregisterReceiver(const std::shared_ptr<ReceiverState>& state)
    {
        std::lock_guard registryLock(registryMutex);
        // `active` is cleared even for a receiver that is not registered, so stop() is idempotent
        // and always silences queued deliveries.
        state->active->store(false);
        if (!state->registered)
            return;
        state->registered = false;
        auto it = registry.find(state->universe);
        if (it != registry.end()) {
            std::erase(it->second, state);
            if (it->second.empty())
                registry.erase(it);
        }
        std::lock_guard membershipLock(membershipMutex);
        // With `registered` now false, this leaves every membership the receiver held.
        applyMemberships(*state);
    }

    std::error_code setInterfaces(const std::shared_ptr<ReceiverState>& state, const std::set<std::string>& names)
    {
        {
            std::lock_guard openLock(openMutex);
            if (isShutDown)
                return std::make_error_code(std::errc::operation_canceled);
        }
        std::lock_guard registryLock(registryMutex);
        std::lock_guard membershipLock(membershipMutex);
        // Names are stored even for a stopped receiver; they take effect once it is registered,
        // because applyMemberships joins nothing before that.
        state->interfaceNames = names;
        applyMemberships(*state);
        return {};
    }

    // --- receive thread ---

    // A merge result on its way to a receiver's queue. Taken under the
    // receiver's lock, posted once the datagram (or sweep) is fully counted.
    struct Delivery {
        std::shared_ptr<SerialQueue> queue;
        std::weak_ptr<ReceiverDelegate> delegate;
        std::shared_ptr<std::atomic<bool>> active;
        MergedData data;
    };

    static Delivery deliveryFor(const ReceiverState& state, MergedData data)
    {
        return {state.queue, state.delegate, state.active, std::move(data)};
    }

    // Posts deliveries that run the delegate only while the receiver is still
    // started. A delivery can run before this thread takes its next step, so
    // everything that counts the datagram happens before the first post: once
    // a delegate saw a result, statistics() includes all of its datagram. A
    // post refused by a queue that shuts down is taken back. Registry lock
    // held, so Receiver::stop() cannot fall between counting and posting.
    void post(std::vector<Delivery>& deliveries)
    {
        if (deliveries.empty())
            return;
        {
            std::lock_guard lock(statsMutex);
            // Counted once for the whole batch, then reduced by one for each post a queue refuses.
            stats.deliveriesPosted += deliveries.size();
        }
        for (auto& delivery : deliveries) {
            const bool posted = delivery.queue->post([delegate = std::move(delivery.delegate),
                                                      active = std::move(delivery.active),
                                                      data = std::move(delivery.data)] {
                // Read when the task runs, so a stop() after posting still suppresses the call.
                if (!active->load())
                    return;
                if (auto target = delegate.lock())
                    target->receiverMergedData(data);
            });
            if (!posted) {
                std::lock_guard lock(statsMutex);
                --stats.deliveriesPosted;
            }
        }
        deliveries.clear();
    }

    // The pointer to member lets one helper increment any single counter under the statistics
    // lock.
    void count(uint64_t Statistics::*field)
    {
        std::lock_guard lock(statsMutex);
        ++(stats.*field);
    }

    void handleDatagram(std::span<const uint8_t> bytes, bool truncated, uint32_t destination, unsigned arrival)
    {
        // Every datagram is counted, whatever the result, before any routing.
        const ParseResult parsed = parseDatagram(bytes, truncated);
        {
            std::lock_guard lock(statsMutex);
            ++stats.datagramsReceived;
            switch (parsed.kind) {
            case ParseResult::Kind::data: ++stats.accepted; break;
            case ParseResult::Kind::ignored: ++stats.ignored; break;
            case ParseResult::Kind::rejected: ++stats.rejected[static_cast<std::size_t>(parsed.reason)]; break;
            }
        }
        if (parsed.kind != ParseResult::Kind::data)
            return;
        const DataPacket& packet = parsed.packet;
        const bool multicast = (destination >> 28) == 0xE;
        const double now = clock->now();

        // Held through post(), so a stop cannot fall between merging and posting.
        std::lock_guard registryLock(registryMutex);
        auto it = registry.find(packet.universe);
        if (it == registry.end()) {
            count(&Statistics::noReceiver);
            return;
        }
        std::vector<Delivery> deliveries;
        for (const auto& state : it->second) {
            std::lock_guard stateLock(state->mutex);
            if (multicast && (destination != multicastGroup(packet.universe)
                              || !state->acceptedInterfaces.contains(arrival))) {
                count(&Statistics::wrongGroupOrInterface);
                continue;
            }
            // Expiry runs before the packet is merged, and each step may return a result, so one
            // datagram can post two deliveries for a receiver.
            if (auto data = state->merger.expire(now))
                deliveries.push_back(deliveryFor(*state, std::move(*data)));
            if (auto data = state->merger.accept(packet, now))
                deliveries.push_back(deliveryFor(*state, std::move(*data)));
        }
        post(deliveries);
    }

    // Expires sources for every receiver, including those with no traffic, so a source that went
    // silent still drops out.
    void sweep()
    {
        const double now = clock->now();
        std::lock_guard registryLock(registryMutex);
        std::vector<Delivery> deliveries;
        for (auto& [universe, states] : registry) {
            for (auto& state : states) {
                std::lock_guard stateLock(state->mutex);
                if (auto data = state->merger.expire(now))
                    deliveries.push_back(deliveryFor(*state, std::move(*data)));
            }
        }
        post(deliveries);
    }

    void receiveLoop()
    {
        pthread_setname_np(pthread_self(), "kel.remote.sacn");
        std::vector<uint8_t> buffer(kReceiveBuffer);
        // Sized for exactly one in_pktinfo control message.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
        auto lastSweep = std::chrono::steady_clock::now();
        while (!stopping) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
            const int ready = poll(fds, 2, kPollTimeoutMs);
            // Checked again after waking, so a shutdown wake exits without reading.
            if (stopping)
                break;
            if (ready > 0 && (fds[0].revents & POLLIN)) {
                for (int i = 0; i < kDatagramsPerWake; ++i) {
                    iovec vector{buffer.data(), buffer.size()};
                    msghdr message{};
                    message.msg_iov = &vector;
                    message.msg_iovlen = 1;
                    message.msg_control = control;
                    message.msg_controllen = sizeof control;
                    // A negative result, usually a drained socket, ends this batch.
                    const ssize_t n = recvmsg(fd, &message, MSG_DONTWAIT);
                    if (n < 0)
                        break;
                    uint32_t destination = 0;
                    unsigned arrival = 0;
                    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
                        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                            in_pktinfo info;
                            std::memcpy(&info, CMSG_DATA(c), sizeof info);
                            destination = ntohl(info.ipi_addr.s_addr);
                            arrival = static_cast<unsigned>(info.ipi_ifindex);
                        }
                    }
                    // Destination and arrival stay 0 when no packet info came; such data passes
                    // only as unicast.
                    handleDatagram({buffer.data(), static_cast<std::size_t>(n)},
                                   (message.msg_flags & MSG_TRUNC) != 0, destination, arrival);
                }
            }
            // Sweep timing uses the steady clock, while the mergers use the hub's MediaClock.
            const auto now = std::chrono::steady_clock::now();
            if (now - lastSweep >= kSweepInterval) {
                lastSweep = now;
                sweep();
            }
        }
    }
};

std::shared_ptr<SocketHub> SocketHub::shared()
{
    // Made with the default Config on first call; every later call returns the same hub.
    static const std::shared_ptr<SocketHub> hub = create(Config{});
    return hub;
}

std::shared_ptr<SocketHub> SocketHub::create(Config config)
{
    return std::shared_ptr<SocketHub>(new SocketHub(std::move(config)));
}

SocketHub::SocketHub(Config config)
    : m_impl(std::make_unique<Impl>())
{
    // The clock is read before `config` is moved into the Impl.
    m_impl->clock = config.clock ? config.clock : std::make_shared<SteadyMediaClock>();
    m_impl->config = std::move(config);
}

SocketHub::~SocketHub()
{
    m_impl->shutdown();
}

std::error_code SocketHub::open()
{
    return m_impl->open();
}

uint16_t SocketHub::localPort() const
{
    std::lock_guard lock(m_impl->openMutex);
    return m_impl->port;
}

SocketHub::Statistics SocketHub::statistics() const
{
    Statistics result;
    {
        std::lock_guard lock(m_impl->statsMutex);
        // The statistics lock is released before the membership lock is taken, keeping it a leaf
        // lock.
        result = m_impl->stats;
    }
    std::lock_guard lock(m_impl->membershipMutex);
    result.membershipsHeld = m_impl->memberships.size();
    // Refusals are reported with the label used at join time, which is the interface name given.
    for (const auto& [key, error] : m_impl->refusals)
        result.membershipsRefused.push_back({dotted(key.first), key.second, error});
    return result;
}

void SocketHub::shutdown()
{
    m_impl->shutdown();
}

std::error_code SocketHub::registerReceiver(const std::shared_ptr<ReceiverState>& state)
{
    return m_impl->registerReceiver(state);
}

void SocketHub::unregisterReceiver(const std::shared_ptr<ReceiverState>& state)
{
    m_impl->unregisterReceiver(state);
}

std::error_code SocketHub::setInterfaces(const std::shared_ptr<ReceiverState>& state,
                                         const std::set<std::string>& names)
{
    return m_impl->setInterfaces(state, names);
}

}  // namespace kel::sacn
