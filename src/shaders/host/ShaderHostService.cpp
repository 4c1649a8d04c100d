#include "shaders/host/ShaderHostService.h"

#include "platform/ChildProcess.h"
#include "platform/Log.h"
#include "platform/PixelBuffer.h"
#include "shaders/host/FrameMemory.h"
#include "shaders/host/ShaderHostProtocol.h"
#include "shaders/render/ShaderFrameBudget.h"
#include "shaders/vet/ShaderVetProtocol.h"

#include <fmt/format.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace kel::shaders {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace wire = ShaderHostProtocol;

// How often the rules are checked while a host has work.
constexpr auto kRuleInterval = 20ms;
constexpr const char* kHelperName = "kelvarin-shader-vet";

std::shared_ptr<spdlog::logger> hostLog()
{
    return logger("ShaderHost");
}

std::filesystem::path helperBesideExecutable()
{
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return (error ? std::filesystem::path() : self.parent_path()) / kHelperName;
}

// A message on its way to a host, with the descriptor that rides on its
// first byte (owned; -1 for none).
struct Outgoing {
    std::vector<std::uint8_t> bytes;
    int fd = -1;
    std::size_t offset = 0;
};

void closeAll(std::deque<Outgoing>& outbox)
{
    for (auto& message : outbox)
        if (message.fd >= 0)
            ::close(message.fd);
    outbox.clear();
}

std::string unexpectedStop(const std::string& cause)
{
    return "The shader stopped unexpectedly: " + cause + ". Load, save, stage or select it again.";
}

std::string startFailure(const std::string& cause)
{
    return fmt::format("Shaders cannot be drawn: the helper program \"{}\" could not be started ({}).", kHelperName,
                       cause);
}

}  // namespace

class ShaderHostService::Core : public std::enable_shared_from_this<Core> {
public:
    explicit Core(Options options);
    ~Core();

    void start();
    void shutdown();

    std::uint64_t openChannel();
    void closeChannel(std::uint64_t id);
    void setProgram(std::uint64_t id, const GlslProgram& program, std::uint64_t generation, bool keepPrevious);
    void end(std::uint64_t id);
    std::optional<std::uint64_t> requestFrame(std::uint64_t id, ShaderHostFrameRequest request);
    std::vector<ShaderHostEvent> takeEvents(std::uint64_t id);

    std::vector<pid_t> hostProcessIds() const;
    std::vector<Stop> stops() const;

private:
    struct InFlight {
        std::uint64_t id = 0;
        std::uint32_t slot = 0;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::shared_ptr<FrameMemory> memory;
        // The frame's clock starts once the programs before it have built.
        bool clockRunning = false;
        Clock::time_point clockStart;
        double cpuAtStart = 0;
    };
    struct Host {
        enum class State { idle, wanted, starting, ready, stopped };
        State state = State::idle;
        std::unique_ptr<ChildProcess> process;
        std::optional<clockid_t> cpuClock;
        Clock::time_point startedAt;
        std::vector<std::uint8_t> readBuffer;
        std::deque<Outgoing> outbox;
        bool hasProgram = false;  // a program was queued for this process
        std::uint64_t buildsPending = 0;
        Clock::time_point buildSentAt;
        std::optional<InFlight> inFlight;
        std::shared_ptr<FrameMemory> memory;
        std::optional<Clock::time_point> overrunSince;
        std::uint64_t nextRequestId = 1;
        std::vector<ShaderHostEvent> events;
    };

    void run();
    void wake();
    void startHosts();
    void service(Host& host, short revents);
    void readFrom(Host& host);
    bool handleHello(Host& host);
    void handleReply(Host& host, const wire::Reply& reply);
    void writeTo(Host& host);
    void checkRules(Host& host, Clock::time_point now);
    double cpuSeconds(const Host& host) const;
    void startClock(Host& host, Clock::time_point now);
    // Ends the process at once. With a message the source is told (and the
    // log); without, the host was ended on purpose.
    void endProcess(Host& host, const std::optional<std::string>& message, std::chrono::milliseconds lateFor);
    void died(Host& host, const std::string& why);
    void queue(Host& host, const wire::Request& request, int fd = -1);

    const Options m_options;
    const std::filesystem::path m_helperPath;
    int m_wakeFd = -1;

    mutable std::mutex m_mutex;  // guards everything down to m_stops
    bool m_stopped = false;
    std::uint64_t m_nextChannel = 1;
    std::map<std::uint64_t, Host> m_hosts;
    std::vector<Stop> m_stops;

    // The service thread's own (shutdown() touches it after the join).
    std::vector<std::unique_ptr<ChildProcess>> m_dying;
    std::mutex m_dyingMutex;  // taken alone or after m_mutex
    std::thread m_thread;
};

class ShaderHostService::Channel final : public ShaderFrameChannel {
public:
    Channel(std::shared_ptr<ShaderHostService::Core> core, std::uint64_t id)
        : m_core(std::move(core))
        , m_id(id)
    {
    }
    ~Channel() override { m_core->closeChannel(m_id); }
    void setProgram(const GlslProgram& program, std::uint64_t generation, bool keepPrevious) override
    {
        m_core->setProgram(m_id, program, generation, keepPrevious);
    }
    void end() override { m_core->end(m_id); }
    std::optional<std::uint64_t> requestFrame(ShaderHostFrameRequest request) override
    {
        return m_core->requestFrame(m_id, std::move(request));
    }
    std::vector<ShaderHostEvent> takeEvents() override { return m_core->takeEvents(m_id); }

private:
    std::shared_ptr<ShaderHostService::Core> m_core;
    std::uint64_t m_id;
};

// --- the service ---

std::shared_ptr<ShaderHostService> ShaderHostService::create(Options options)
{
    return std::shared_ptr<ShaderHostService>(new ShaderHostService(std::move(options)));
}

ShaderHostService::ShaderHostService(Options options)
    : m_core(std::make_shared<Core>(std::move(options)))
{
    m_core->start();
}

ShaderHostService::~ShaderHostService()
{
    shutdown();
}

std::shared_ptr<ShaderFrameChannel> ShaderHostService::open()
{
    return std::make_shared<Channel>(m_core, m_core->openChannel());
}

void ShaderHostService::shutdown()
{
    m_core->shutdown();
}

std::vector<pid_t> ShaderHostService::hostProcessIds() const
{
    return m_core->hostProcessIds();
}

std::vector<ShaderHostService::Stop> ShaderHostService::stops() const
{
    return m_core->stops();
}

// --- the core ---

ShaderHostService::Core::Core(Options options)
    : m_options(std::move(options))
    , m_helperPath(m_options.helperPath.empty() ? helperBesideExecutable() : m_options.helperPath)
    , m_wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

ShaderHostService::Core::~Core()
{
    shutdown();
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

void ShaderHostService::Core::start()
{
    m_thread = std::thread([this] { run(); });
}

void ShaderHostService::Core::shutdown()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopped)
            return;
        m_stopped = true;
        // Killed before the join: nothing waits for a frame.
        for (auto& [id, host] : m_hosts)
            endProcess(host, std::nullopt, 0ms);
        m_hosts.clear();
    }
    wake();
    if (m_thread.joinable())
        m_thread.join();
    // Killed processes end at once; reaping them takes milliseconds.
    std::lock_guard lock(m_dyingMutex);
    m_dying.clear();
}

void ShaderHostService::Core::wake()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto ignored = ::write(m_wakeFd, &one, sizeof one);
}

std::uint64_t ShaderHostService::Core::openChannel()
{
    std::lock_guard lock(m_mutex);
    const std::uint64_t id = m_nextChannel++;
    if (!m_stopped)
        m_hosts[id];
    return id;
}

void ShaderHostService::Core::closeChannel(std::uint64_t id)
{
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_hosts.find(id);
        if (found == m_hosts.end())
            return;
        endProcess(found->second, std::nullopt, 0ms);
        m_hosts.erase(found);
    }
    wake();
}

void ShaderHostService::Core::queue(Host& host, const wire::Request& request, int fd)
{
    host.outbox.push_back({wire::encodeRequest(request), fd, 0});
}

void ShaderHostService::Core::setProgram(std::uint64_t id, const GlslProgram& program, std::uint64_t generation,
                                          bool keepPrevious)
{
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_hosts.find(id);
        if (found == m_hosts.end())
            return;
        Host& host = found->second;
        if (host.state == Host::State::idle || host.state == Host::State::stopped) {
            // A new process: it has no program to keep, and what the last
            // one was asked is gone with it.
            host = Host{};
            host.state = Host::State::wanted;
            keepPrevious = false;
        }
        wire::Program message;
        message.generation = generation;
        message.keepPrevious = keepPrevious;
        message.inputCount = static_cast<std::uint32_t>(std::clamp(program.inputCount, 1, 128));
        message.firstShaderLine = static_cast<std::uint32_t>(std::max(program.lineMap.firstShaderLine, 1));
        message.firstHostLine = static_cast<std::uint32_t>(std::max(program.lineMap.firstHostLine, 1));
        message.vertexSource = program.vertexSource;
        message.fragmentSource = program.fragmentSource;
        queue(host, message);
        host.hasProgram = true;
        if (host.buildsPending++ == 0)
            host.buildSentAt = Clock::now();
        if (host.inFlight)
            host.inFlight->clockRunning = false;
    }
    wake();
}

void ShaderHostService::Core::end(std::uint64_t id)
{
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_hosts.find(id);
        if (found == m_hosts.end())
            return;
        endProcess(found->second, std::nullopt, 0ms);
        found->second = Host{};
    }
    wake();
}

std::optional<std::uint64_t> ShaderHostService::Core::requestFrame(std::uint64_t id, ShaderHostFrameRequest request)
{
    std::uint64_t requestId = 0;
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_hosts.find(id);
        if (found == m_hosts.end())
            return std::nullopt;
        Host& host = found->second;
        const bool running = host.state == Host::State::wanted || host.state == Host::State::starting ||
                             host.state == Host::State::ready;
        if (!running || !host.hasProgram || host.inFlight)
            return std::nullopt;
        const std::uint64_t bytes = std::uint64_t{request.width} * request.height * 4;
        if (!host.memory || host.memory->slotBytes() < bytes) {
            auto memory = FrameMemory::create(bytes);
            if (!memory) {
                hostLog()->error("No shared memory for a shader frame of {} x {}: {}", request.width,
                                 request.height, memory.error().message);
                return std::nullopt;
            }
            host.memory = std::move(memory).value();
            wire::FrameMemory message;
            message.slotCount = FrameMemory::kSlots;
            message.slotBytes = host.memory->slotBytes();
            queue(host, message, ::fcntl(host.memory->fd(), F_DUPFD_CLOEXEC, 3));
        }
        const auto slot = host.memory->holdFreeSlot();
        if (!slot)
            return std::nullopt;  // every slot is still shown: asked again next tick
        wire::Frame frame;
        frame.id = requestId = host.nextRequestId++;
        frame.slot = *slot;
        frame.width = request.width;
        frame.height = request.height;
        frame.uniforms = request.uniforms;
        frame.inputs = std::move(request.inputs);
        if (frame.inputs.empty())
            frame.inputs.push_back({0, 0, 0, 0});
        queue(host, frame);
        InFlight inFlight;
        inFlight.id = frame.id;
        inFlight.slot = *slot;
        inFlight.width = request.width;
        inFlight.height = request.height;
        inFlight.memory = host.memory;
        host.inFlight = std::move(inFlight);
        if (host.state == Host::State::ready && host.buildsPending == 0)
            startClock(host, Clock::now());
    }
    wake();
    return requestId;
}

std::vector<ShaderHostEvent> ShaderHostService::Core::takeEvents(std::uint64_t id)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_hosts.find(id);
    if (found == m_hosts.end())
        return {};
    return std::exchange(found->second.events, {});
}

std::vector<pid_t> ShaderHostService::Core::hostProcessIds() const
{
    std::lock_guard lock(m_mutex);
    std::vector<pid_t> pids;
    for (const auto& [id, host] : m_hosts)
        if (host.process)
            pids.push_back(host.process->pid());
    return pids;
}

std::vector<ShaderHostService::Stop> ShaderHostService::Core::stops() const
{
    std::lock_guard lock(m_mutex);
    return m_stops;
}

double ShaderHostService::Core::cpuSeconds(const Host& host) const
{
    timespec now{};
    if (!host.cpuClock || ::clock_gettime(*host.cpuClock, &now) != 0)
        return 0;
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void ShaderHostService::Core::startClock(Host& host, Clock::time_point now)
{
    host.inFlight->clockRunning = true;
    host.inFlight->clockStart = now;
    host.inFlight->cpuAtStart = cpuSeconds(host);
}

void ShaderHostService::Core::endProcess(Host& host, const std::optional<std::string>& message,
                                         std::chrono::milliseconds lateFor)
{
    const pid_t pid = host.process ? host.process->pid() : 0;
    if (host.process) {
        host.process->kill(SIGKILL);
        std::lock_guard lock(m_dyingMutex);
        m_dying.push_back(std::move(host.process));
    }
    closeAll(host.outbox);
    host.readBuffer.clear();
    // The slot of a frame in flight is never handed out again: the process
    // may write to it until it is gone, so its memory is left with it.
    host.inFlight.reset();
    host.memory.reset();
    host.overrunSince.reset();
    host.hasProgram = false;
    host.buildsPending = 0;
    host.cpuClock.reset();
    host.state = Host::State::stopped;
    if (message) {
        hostLog()->error("{}", *message);
        host.events.push_back({ShaderHostEvent::Kind::stopped, 0, 0, false, *message, nullptr});
        m_stops.push_back({pid, *message, lateFor});
    }
}

void ShaderHostService::Core::died(Host& host, const std::string& why)
{
    std::optional<ChildExitStatus> status;
    if (host.process)
        status = host.process->wait(200ms);  // it closed its socket: it is ending
    const std::string cause = status ? status->describe() : why;
    if (host.state == Host::State::starting)
        endProcess(host, startFailure(cause), 0ms);
    else
        endProcess(host, unexpectedStop("its drawing process ended (" + cause + ")"), 0ms);
}

void ShaderHostService::Core::startHosts()
{
    // Spawned without the lock, so that no tick waits for a spawn.
    std::vector<std::uint64_t> wanted;
    {
        std::lock_guard lock(m_mutex);
        for (auto& [id, host] : m_hosts)
            if (host.state == Host::State::wanted)
                wanted.push_back(id);
    }
    for (const std::uint64_t id : wanted) {
        std::vector<std::string> arguments{"--parent", std::to_string(::getpid()), "--host"};
        arguments.insert(arguments.end(), m_options.helperArguments.begin(), m_options.helperArguments.end());
        auto spawned = ChildProcess::spawn(m_helperPath, arguments, {}, ChildProcess::Stdio::socket);
        std::lock_guard lock(m_mutex);
        const auto found = m_hosts.find(id);
        if (found == m_hosts.end() || found->second.state != Host::State::wanted) {
            if (spawned) {
                spawned.value()->kill(SIGKILL);
                std::lock_guard dyingLock(m_dyingMutex);
                m_dying.push_back(std::move(spawned).value());
            }
            continue;
        }
        Host& host = found->second;
        if (!spawned) {
            endProcess(host, startFailure(spawned.error().message), 0ms);
            continue;
        }
        host.process = std::move(spawned).value();
        ::fcntl(host.process->socketFd(), F_SETFL, ::fcntl(host.process->socketFd(), F_GETFL) | O_NONBLOCK);
        clockid_t clock{};
        if (::clock_getcpuclockid(host.process->pid(), &clock) == 0)
            host.cpuClock = clock;
        host.state = Host::State::starting;
        host.startedAt = Clock::now();
    }
}

bool ShaderHostService::Core::handleHello(Host& host)
{
    const auto hello = ShaderVetProtocol::decodeHello(host.readBuffer);
    if (hello.status == ShaderVetProtocol::DecodeStatus::incomplete)
        return false;
    if (hello.status == ShaderVetProtocol::DecodeStatus::malformed) {
        endProcess(host, startFailure("it sent an unreadable greeting"), 0ms);
        return false;
    }
    host.readBuffer.erase(host.readBuffer.begin(), host.readBuffer.begin() + static_cast<long>(hello.consumed));
    if (!hello.value.ready) {
        endProcess(host,
                   "Shaders cannot be drawn: the helper program found no usable GL renderer (" + hello.value.text +
                       ").",
                   0ms);
        return false;
    }
    if (hello.value.version != ShaderVetProtocol::kVersion) {
        endProcess(host, startFailure("protocol version " + std::to_string(hello.value.version)), 0ms);
        return false;
    }
    host.state = Host::State::ready;
    hostLog()->debug("Shader host started (pid {}, renderer {})", host.process->pid(), hello.value.text);
    return true;
}

void ShaderHostService::Core::handleReply(Host& host, const wire::Reply& reply)
{
    const auto now = Clock::now();
    if (const auto* built = std::get_if<wire::Built>(&reply)) {
        host.events.push_back(
            {ShaderHostEvent::Kind::built, built->generation, 0, built->ok, built->ok ? "" : built->message, nullptr});
        if (host.buildsPending > 0 && --host.buildsPending == 0 && host.inFlight && !host.inFlight->clockRunning)
            startClock(host, now);
        else if (host.buildsPending > 0)
            host.buildSentAt = now;
        return;
    }
    const auto& done = std::get<wire::FrameDone>(reply);
    if (!host.inFlight || host.inFlight->id != done.id) {
        died(host, "it answered a frame that was not asked for");
        return;
    }
    InFlight inFlight = std::move(*host.inFlight);
    host.inFlight.reset();
    if (inFlight.clockRunning) {
        const bool slow = now - inFlight.clockStart > kShaderFrameBudget &&
                          (!host.cpuClock || cpuSeconds(host) - inFlight.cpuAtStart >=
                                                 std::chrono::duration<double>(kShaderFrameBudget).count());
        if (!slow)
            host.overrunSince.reset();
        else if (!host.overrunSince)
            host.overrunSince = inFlight.clockStart;
    }
    if (done.outcome != wire::FrameDone::Outcome::drawn) {
        inFlight.memory->release(inFlight.slot);
        host.events.push_back({ShaderHostEvent::Kind::noFrame, 0, done.id, false, done.message, nullptr});
        return;
    }
    auto pixels = inFlight.memory->frame(inFlight.slot, static_cast<int>(inFlight.width),
                                         static_cast<int>(inFlight.height));
    if (!pixels) {
        host.events.push_back({ShaderHostEvent::Kind::noFrame, 0, done.id, false, pixels.error().message, nullptr});
        return;
    }
    host.events.push_back({ShaderHostEvent::Kind::frame, 0, done.id, true, {}, std::move(pixels).value()});
}

void ShaderHostService::Core::readFrom(Host& host)
{
    std::uint8_t chunk[65536];
    for (;;) {
        const ssize_t got = ::recv(host.process->socketFd(), chunk, sizeof chunk, MSG_DONTWAIT);
        if (got > 0) {
            host.readBuffer.insert(host.readBuffer.end(), chunk, chunk + got);
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        died(host, got == 0 ? "it closed its connection" : std::string("read failed: ") + std::strerror(errno));
        return;
    }
    if (host.state == Host::State::starting && !handleHello(host))
        return;
    while (host.state == Host::State::ready) {
        const auto reply = wire::decodeReply(host.readBuffer);
        if (reply.status == protocol::DecodeStatus::incomplete)
            return;
        if (reply.status == protocol::DecodeStatus::malformed) {
            died(host, "it sent an answer that does not decode");
            return;
        }
        host.readBuffer.erase(host.readBuffer.begin(), host.readBuffer.begin() + static_cast<long>(reply.consumed));
        handleReply(host, reply.value);
    }
}

void ShaderHostService::Core::writeTo(Host& host)
{
    while (!host.outbox.empty() && host.process) {
        Outgoing& message = host.outbox.front();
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
        const ssize_t sent = ::sendmsg(host.process->socketFd(), &header, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return;
            died(host, std::string("write failed: ") + std::strerror(errno));
            return;
        }
        if (message.fd >= 0) {
            // It went with the first byte.
            ::close(message.fd);
            message.fd = -1;
        }
        message.offset += static_cast<std::size_t>(sent);
        if (message.offset == message.bytes.size())
            host.outbox.pop_front();
    }
}

void ShaderHostService::Core::checkRules(Host& host, Clock::time_point now)
{
    using Seconds = std::chrono::duration<double>;
    const auto ranFor = [&](double cpuAtStart, auto limit) {
        return !host.cpuClock || cpuSeconds(host) - cpuAtStart >= Seconds(limit).count();
    };
    if (host.state == Host::State::starting && now - host.startedAt >= m_options.startDeadline) {
        endProcess(host,
                   fmt::format("Shaders cannot be drawn: the helper program did not start within {} seconds.",
                               std::chrono::duration_cast<std::chrono::seconds>(m_options.startDeadline).count()),
                   0ms);
        return;
    }
    if (host.state != Host::State::ready)
        return;
    if (host.buildsPending > 0 && now - host.buildSentAt >= kBuildLimit) {
        endProcess(host, unexpectedStop("its program did not build within 10 seconds"), 0ms);
        return;
    }
    if (!host.inFlight || !host.inFlight->clockRunning)
        return;
    const InFlight& inFlight = *host.inFlight;
    const auto age = now - inFlight.clockStart;
    if (age >= kHungFrameLimit && ranFor(inFlight.cpuAtStart, kHungFrameLimit)) {
        endProcess(host, std::string(kHungMessage), std::chrono::duration_cast<std::chrono::milliseconds>(age));
        return;
    }
    if (!host.overrunSince && age > kShaderFrameBudget && ranFor(inFlight.cpuAtStart, kShaderFrameBudget))
        host.overrunSince = inFlight.clockStart;
    if (host.overrunSince && now - *host.overrunSince >= kShaderOverrunStopAfter) {
        const auto late = std::chrono::duration_cast<std::chrono::milliseconds>(now - *host.overrunSince);
        endProcess(host, std::string(kSlowMessage), late);
    }
}

void ShaderHostService::Core::run()
{
    ::pthread_setname_np(::pthread_self(), "kel.shader.host");
    std::vector<pollfd> entries;
    std::vector<std::uint64_t> ids;
    for (;;) {
        startHosts();
        bool busy = false;
        entries.assign(1, pollfd{m_wakeFd, POLLIN, 0});
        ids.clear();
        {
            std::lock_guard lock(m_mutex);
            if (m_stopped)
                return;
            for (auto& [id, host] : m_hosts) {
                if (!host.process)
                    continue;
                short events = POLLIN;
                if (host.state == Host::State::ready && !host.outbox.empty())
                    events |= POLLOUT;
                entries.push_back({host.process->socketFd(), events, 0});
                ids.push_back(id);
                busy = busy || host.state == Host::State::starting || host.inFlight || host.buildsPending > 0;
            }
        }
        {
            std::lock_guard lock(m_dyingMutex);
            // Reaped as they end; a killed process ends within milliseconds.
            std::erase_if(m_dying, [](const std::unique_ptr<ChildProcess>& child) { return child->wait(0ms); });
            busy = busy || !m_dying.empty();
        }
        const int timeout = busy ? static_cast<int>(kRuleInterval.count()) : -1;
        if (::poll(entries.data(), entries.size(), timeout) < 0 && errno != EINTR)
            hostLog()->error("Shader hosts: poll failed: {}", std::strerror(errno));
        if (entries[0].revents & POLLIN) {
            std::uint64_t drained = 0;
            [[maybe_unused]] const auto ignored = ::read(m_wakeFd, &drained, sizeof drained);
        }
        std::lock_guard lock(m_mutex);
        if (m_stopped)
            return;
        const auto now = Clock::now();
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const auto found = m_hosts.find(ids[i]);
            // Ended, or ended and started again, since the poll began.
            if (found == m_hosts.end() || !found->second.process ||
                found->second.process->socketFd() != entries[i + 1].fd)
                continue;
            Host& host = found->second;
            if (entries[i + 1].revents & (POLLIN | POLLHUP | POLLERR))
                readFrom(host);
            if (host.process && host.state == Host::State::ready)
                writeTo(host);
        }
        for (auto& [id, host] : m_hosts) {
            if (host.process && host.state == Host::State::ready && !host.outbox.empty())
                writeTo(host);
            checkRules(host, now);
        }
    }
}

}  // namespace kel::shaders
