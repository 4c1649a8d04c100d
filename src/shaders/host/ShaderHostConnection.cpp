/*
 * Starts the host program with its standard streams on a socket, then moves bytes over that socket
 * without blocking. Requests are encoded when queued and wait in an outbox until flush() gets all
 * their bytes out; a message that carries a descriptor attaches it to its first sendmsg. receive()
 * reads up to kReadPerCall into a buffer that keeps partial messages between calls, decodes the
 * greeting once, then replies. After kill() the connection holds no process, so pid(), socket()
 * and wait() must not be called.
 */
#include "shaders/host/ShaderHostConnection.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <span>
#include <cstring>

namespace kel::shaders {

namespace wire = ShaderHostProtocol;

// The host gets this process's id and its nice value first, then the group nice when one is given,
// then the caller's extra arguments.
Result<std::unique_ptr<ShaderHostConnection>> ShaderHostConnection::start(
    const std::filesystem::path& helper, const std::vector<std::string>& extraArguments, int nice, std::optional<int> groupNice,
    int rasteriserThreads)
{
    std::vector<std::string> arguments{"--parent", std::to_string(::getpid()), "--nice", std::to_string(nice)};
    if (groupNice) {
        arguments.push_back("--own-group");
        arguments.push_back(std::to_string(*groupNice));
    }
    arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
    ChildProcess::EnvironmentOverrides environment;
    // A thread bound of zero or less sets no variable, leaving the host's default.
    if (rasteriserThreads > 0)
        environment.emplace_back("LP_NUM_THREADS", std::to_string(rasteriserThreads));
    auto spawned = ChildProcess::spawn(helper, arguments, environment, ChildProcess::Stdio::socket);
    if (!spawned)
        return spawned.error();
    return std::unique_ptr<ShaderHostConnection>(new ShaderHostConnection(std::move(spawned).value()));
}

// Switches the socket to non-blocking while keeping its other status flags.
ShaderHostConnection::ShaderHostConnection(std::unique_ptr<ChildProcess> process)
    : m_process(std::move(process))
{
    ::fcntl(socket(), F_SETFL, ::fcntl(socket(), F_GETFL) | O_NONBLOCK);
}

// Queued messages own their descriptors until sent, so any not yet sent are closed here.
ShaderHostConnection::~ShaderHostConnection()
{
    for (auto& message : m_outbox)
        if (message.fd >= 0)
            ::close(message.fd);
}

int ShaderHostConnection::duplicateProcessHandle() const
{
    const int handle = m_process->pidFd();
    // The copy is the lowest free descriptor from 3 upward and is close-on-exec, so it never lands
    // on a standard stream or leaks into a spawned program.
    return handle < 0 ? -1 : ::fcntl(handle, F_DUPFD_CLOEXEC, 3);
}

void ShaderHostConnection::queue(const wire::Request& request, int fd)
{
    m_outbox.push_back({wire::encodeRequest(request), fd, 0});
}

std::optional<std::string> ShaderHostConnection::flush()
{
    while (!m_outbox.empty()) {
        Outgoing& message = m_outbox.front();
        iovec vector{message.bytes.data() + message.offset, message.bytes.size() - message.offset};
        msghdr header{};
        header.msg_iov = &vector;
        header.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        // A descriptor goes only with a message's first write; a write that resumes at a later
        // offset carries none.
        if (message.fd >= 0 && message.offset == 0) {
            header.msg_control = control;
            header.msg_controllen = sizeof control;
            cmsghdr* rights = CMSG_FIRSTHDR(&header);
            rights->cmsg_level = SOL_SOCKET;
            rights->cmsg_type = SCM_RIGHTS;
            rights->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(rights), &message.fd, sizeof(int));
        }
        // MSG_NOSIGNAL turns a write to a host that has closed its end into an error return
        // instead of a SIGPIPE.
        const ssize_t sent = ::sendmsg(socket(), &header, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            // A full socket leaves the rest queued for the next flush; nullopt here does not mean
            // the outbox is empty.
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return std::nullopt;
            return std::string("write failed: ") + std::strerror(errno);
        }
        if (message.fd >= 0) {
            // It went with the first byte.
            ::close(message.fd);
            message.fd = -1;
        }
        // Partial writes advance the offset. For example, 10,000 of 12,000 bytes sent leaves the
        // message at the front with offset 10,000.
        message.offset += static_cast<std::size_t>(sent);
        if (message.offset == message.bytes.size())
            m_outbox.pop_front();
    }
    return std::nullopt;
}

ShaderHostConnection::Received ShaderHostConnection::receive(bool& more)
{
    Received received;
    more = false;
    std::size_t budget = kReadPerCall;
    // Reads in chunks of at most 64 KiB until the budget runs out. With 300 KiB waiting, four 64
    // KiB reads use up the 256 KiB budget and set `more`, and the last 44 KiB wait for the next
    // call.
    while (budget > 0) {
        const std::size_t before = m_readBuffer.size();
        const std::size_t want = std::min<std::size_t>(budget, 65536);
        m_readBuffer.resize(before + want);
        const ssize_t got = ::recv(socket(), m_readBuffer.data() + before, want, MSG_DONTWAIT);
        m_readBuffer.resize(before + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
        if (got > 0) {
            budget -= static_cast<std::size_t>(got);
            more = budget == 0;
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        // A read error is marked closed just like an orderly close. Bytes read before either are
        // still decoded below.
        received.broken = got == 0 ? "it closed its connection" : std::string("read failed: ") + std::strerror(errno);
        received.closed = true;
        break;
    }
    // Decoded from an offset and compacted once, so that many small
    // messages cost what their bytes cost.
    std::size_t offset = 0;
    const auto rest = [this, &offset] {
        return std::span<const std::uint8_t>(m_readBuffer.data() + offset, m_readBuffer.size() - offset);
    };
    const auto compact = [this, &offset] {
        m_readBuffer.erase(m_readBuffer.begin(), m_readBuffer.begin() + static_cast<long>(offset));
    };
    // Nothing else decodes before the greeting has fully arrived. Until it has, the bytes stay
    // buffered and no replies are given.
    if (!m_greeted) {
        const auto hello = HelperGreeting::decodeHello(rest());
        if (hello.status == protocol::DecodeStatus::malformed) {
            received.broken = "sent an unreadable greeting";
            return received;
        }
        if (hello.status == protocol::DecodeStatus::incomplete)
            return received;
        offset += hello.consumed;
        m_greeted = true;
        received.hello = hello.value;
    }
    for (;;) {
        const auto reply = wire::decodeReply(rest());
        if (reply.status == protocol::DecodeStatus::incomplete)
            break;
        if (reply.status == protocol::DecodeStatus::malformed) {
            received.broken = "sent an answer that does not decode";
            break;
        }
        offset += reply.consumed;
        received.replies.push_back(reply.value);
    }
    compact();
    return received;
}

std::unique_ptr<ChildProcess> ShaderHostConnection::kill()
{
    m_process->kill(SIGKILL);
    return std::move(m_process);
}

}  // namespace kel::shaders
