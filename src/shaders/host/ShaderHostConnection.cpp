#include "shaders/host/ShaderHostConnection.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kel::shaders {

namespace wire = ShaderHostProtocol;

Result<std::unique_ptr<ShaderHostConnection>> ShaderHostConnection::start(
    const std::filesystem::path& helper, const std::vector<std::string>& extraArguments)
{
    std::vector<std::string> arguments{"--parent", std::to_string(::getpid()), "--host"};
    arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
    auto spawned = ChildProcess::spawn(helper, arguments, {}, ChildProcess::Stdio::socket);
    if (!spawned)
        return spawned.error();
    return std::unique_ptr<ShaderHostConnection>(new ShaderHostConnection(std::move(spawned).value()));
}

ShaderHostConnection::ShaderHostConnection(std::unique_ptr<ChildProcess> process)
    : m_process(std::move(process))
{
    ::fcntl(socket(), F_SETFL, ::fcntl(socket(), F_GETFL) | O_NONBLOCK);
    clockid_t clock{};
    if (::clock_getcpuclockid(m_process->pid(), &clock) == 0)
        m_cpuClock = clock;
}

ShaderHostConnection::~ShaderHostConnection()
{
    for (auto& message : m_outbox)
        if (message.fd >= 0)
            ::close(message.fd);
}

double ShaderHostConnection::cpuSeconds() const
{
    timespec now{};
    if (!m_cpuClock || ::clock_gettime(*m_cpuClock, &now) != 0)
        return 0;
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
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
        if (message.fd >= 0 && message.offset == 0) {
            header.msg_control = control;
            header.msg_controllen = sizeof control;
            cmsghdr* rights = CMSG_FIRSTHDR(&header);
            rights->cmsg_level = SOL_SOCKET;
            rights->cmsg_type = SCM_RIGHTS;
            rights->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(rights), &message.fd, sizeof(int));
        }
        const ssize_t sent = ::sendmsg(socket(), &header, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return std::nullopt;
            return std::string("write failed: ") + std::strerror(errno);
        }
        if (message.fd >= 0) {
            // It went with the first byte.
            ::close(message.fd);
            message.fd = -1;
        }
        message.offset += static_cast<std::size_t>(sent);
        if (message.offset == message.bytes.size())
            m_outbox.pop_front();
    }
    return std::nullopt;
}

ShaderHostConnection::Received ShaderHostConnection::receive()
{
    Received received;
    std::uint8_t chunk[65536];
    for (;;) {
        const ssize_t got = ::recv(socket(), chunk, sizeof chunk, MSG_DONTWAIT);
        if (got > 0) {
            m_readBuffer.insert(m_readBuffer.end(), chunk, chunk + got);
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        received.broken = got == 0 ? "it closed its connection" : std::string("read failed: ") + std::strerror(errno);
        received.closed = true;
        break;
    }
    const auto consume = [this](std::size_t bytes) {
        m_readBuffer.erase(m_readBuffer.begin(), m_readBuffer.begin() + static_cast<long>(bytes));
    };
    if (!m_greeted) {
        const auto hello = ShaderVetProtocol::decodeHello(m_readBuffer);
        if (hello.status == protocol::DecodeStatus::malformed) {
            received.broken = "it sent an unreadable greeting";
            return received;
        }
        if (hello.status == protocol::DecodeStatus::incomplete)
            return received;
        consume(hello.consumed);
        m_greeted = true;
        received.hello = hello.value;
    }
    for (;;) {
        const auto reply = wire::decodeReply(m_readBuffer);
        if (reply.status == protocol::DecodeStatus::incomplete)
            break;
        if (reply.status == protocol::DecodeStatus::malformed) {
            received.broken = "it sent an answer that does not decode";
            break;
        }
        consume(reply.consumed);
        received.replies.push_back(reply.value);
    }
    return received;
}

std::unique_ptr<ChildProcess> ShaderHostConnection::kill()
{
    m_process->kill(SIGKILL);
    return std::move(m_process);
}

}  // namespace kel::shaders
