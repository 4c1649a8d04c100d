/*
 * Watches the machine's network interfaces on a thread of its own and posts an empty report to a
 * serial queue whenever something may have changed. The monitor and its thread share one State
 * through a shared_ptr. start() stores the queue and handler, opens a routing netlink socket or,
 * failing that, takes a first snapshot of the interface list, posts the first report and then
 * starts the thread. The thread blocks in poll() on an eventfd plus the netlink socket, or wakes
 * every pollInterval to compare snapshots. cancel() clears the handler under the mutex and writes
 * the eventfd to wake the thread; the destructor then joins it and closes both descriptors.
 */
#include "platform/netmon/InterfaceMonitor.h"

#include "platform/SerialQueue.h"
#include "platform/netmon/NetworkInterfaces.h"

#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>

namespace kel::netmon {
namespace {

using InterfaceSnapshot = std::set<std::tuple<std::string, unsigned, unsigned>>;

// One tuple per getifaddrs entry; a name listed once per address family collapses into one element
// when its flags agree. A failed read gives an empty set, which compares unequal to any non-empty
// last snapshot and so counts as a change.
InterfaceSnapshot snapshotInterfaces()
{
    InterfaceSnapshot result;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return result;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (entry->ifa_name)
            result.emplace(entry->ifa_name, interfaceIndex(entry->ifa_name), entry->ifa_flags);
    }
    freeifaddrs(list);
    return result;
}

int openNetlink()
{
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0)
        return -1;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    // Only link and IPv4 address messages are delivered, so IPv6 address changes alone wake
    // nothing.
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

struct InterfaceMonitor::State {
    Options options;
    int wakeFd = -1;
    int netlinkFd = -1;
    // Read by the thread without the mutex; cancel() sets it before waking the thread.
    std::atomic<bool> cancelled{false};
    std::thread thread;
    // What polling compares against; taken by start() before its report, so
    // a change made once that report was seen is never part of the baseline,
    // however late the thread gets to run.
    InterfaceSnapshot baseline;

    std::mutex mutex;  // guards queue and handler
    std::shared_ptr<SerialQueue> queue;
    std::function<void()> handler;

    // Posting under the mutex means that once cancel() has returned, no further report can be
    // posted, even by a thread already past its poll.
    void report()
    {
        std::lock_guard lock(mutex);
        if (handler && queue)
            queue->post(handler);
    }

    // Reads every message that is pending; true when at least one was read
    // or the socket overflowed (messages were lost, so something changed).
    bool drainNetlink()
    {
        std::array<char, 16384> buffer;
        bool any = false;
        for (;;) {
            // Message contents are never parsed: their arrival alone means something changed.
            const ssize_t n = recv(netlinkFd, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (n > 0) {
                any = true;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == ENOBUFS) {
                any = true;
                continue;
            }
            // Zero, EAGAIN or any other error ends the drain.
            return any;
        }
    }

    void run()
    {
        pthread_setname_np(pthread_self(), "kel.remote.sacn");
        // start() wrote the baseline before creating this thread, and thread creation orders that
        // write before this read.
        InterfaceSnapshot last = std::move(baseline);
        while (!cancelled) {
            std::array<pollfd, 2> fds{{{wakeFd, POLLIN, 0}, {netlinkFd, POLLIN, 0}}};
            // With netlink, wait on both descriptors with no timeout; without it, watch only the
            // eventfd and let the timeout drive polling, e.g. 2000 ms by default between
            // snapshots.
            const nfds_t count = netlinkFd >= 0 ? 2 : 1;
            const int timeout = netlinkFd >= 0 ? -1 : static_cast<int>(options.pollInterval.count());
            const int ready = poll(fds.data(), count, timeout);
            // Checked before acting on the wake, so the write from cancel() ends the loop without
            // a report.
            if (cancelled)
                break;
            if (ready < 0) {
                if (errno == EINTR)
                    continue;
                // Any other poll failure ends the thread; no further reports follow.
                break;
            }
            if (netlinkFd >= 0) {
                // POLLERR is included because a receive-buffer overflow shows up as a socket
                // error, which drainNetlink reads as ENOBUFS and counts as a change.
                if ((fds[1].revents & (POLLIN | POLLERR)) && drainNetlink())
                    report();
            } else {
                InterfaceSnapshot now = snapshotInterfaces();
                if (now != last) {
                    last = std::move(now);
                    report();
                }
            }
        }
    }
};

InterfaceMonitor::InterfaceMonitor()
    : InterfaceMonitor(Options{})
{
}

InterfaceMonitor::InterfaceMonitor(Options options)
    : m_state(std::make_shared<State>())
{
    m_state->options = options;
    m_state->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

InterfaceMonitor::~InterfaceMonitor()
{
    cancel();
    if (m_state->thread.joinable()) {
        // Joining the calling thread would throw, so it is detached; its own shared_ptr keeps
        // State alive until it returns.
        if (m_state->thread.get_id() == std::this_thread::get_id())
            m_state->thread.detach();
        else
            m_state->thread.join();
    }
    if (m_state->netlinkFd >= 0)
        close(m_state->netlinkFd);
    if (m_state->wakeFd >= 0)
        close(m_state->wakeFd);
}

void InterfaceMonitor::start(std::shared_ptr<SerialQueue> queue, std::function<void()> handler)
{
    {
        std::lock_guard lock(m_state->mutex);
        // A second start(), or one after cancel(), is ignored.
        if (m_state->thread.joinable() || m_state->cancelled)
            return;
        m_state->queue = std::move(queue);
        m_state->handler = std::move(handler);
    }
    if (m_state->options.useNetlink)
        m_state->netlinkFd = openNetlink();
    // The baseline is used only by polling, so it is taken only when no netlink socket is open.
    if (m_state->netlinkFd < 0)
        m_state->baseline = snapshotInterfaces();
    // Posted before the thread exists, so this first report always comes before any change report.
    m_state->report();
    // The thread shares the state, so a detached thread (destroyed on its own
    // thread) never touches freed memory.
    m_state->thread = std::thread([state = m_state] { state->run(); });
}

void InterfaceMonitor::cancel()
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->handler = nullptr;
        m_state->queue.reset();
    }
    // Set after the handler is gone, then the eventfd write wakes a poll() with no timeout; the
    // eventfd is non-blocking, so the write cannot block.
    m_state->cancelled = true;
    if (m_state->wakeFd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(m_state->wakeFd, &one, sizeof one);
    }
}

bool InterfaceMonitor::usesNetlink() const
{
    return m_state->netlinkFd >= 0;
}

}  // namespace kel::netmon
