#include "shaders/host/ShaderHostService.h"

#include "platform/ChildProcess.h"
#include "platform/Log.h"
#include "platform/PixelBuffer.h"
#include "shaders/host/FrameMemory.h"
#include "shaders/host/ShaderHostConnection.h"
#include "shaders/render/ShaderFrameBudget.h"
#include "shaders/vet/ShaderVetService.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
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

std::shared_ptr<spdlog::logger> hostLog()
{
    return logger("ShaderHost");
}

std::string unexpectedStop(const std::string& cause)
{
    return "The shader stopped unexpectedly: " + cause + ". Load, save, stage or select it again.";
}

std::string startFailure(const std::string& cause)
{
    return fmt::format("Shaders cannot be drawn: the helper program \"{}\" could not be started ({}).",
                       ShaderVetService::kHelperName, cause);
}

}  // namespace


class ShaderHostService::Core {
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
    // One channel's host: its process, what it was asked and what it said.
    struct Host {
        // dying: the process closed its connection; its exit status is
        // awaited (never under the lock) to say how it ended.
        enum class State { idle, wanted, starting, ready, dying, stopped };
        State state = State::idle;
        std::unique_ptr<ShaderHostConnection> connection;
        Clock::time_point startedAt;
        bool hasProgram = false;  // a program was queued for this process
        std::uint64_t buildsPending = 0;
        Clock::time_point buildSentAt;
        std::optional<InFlight> inFlight;
        std::shared_ptr<FrameMemory> memory;
        std::optional<Clock::time_point> overrunSince;
        std::uint64_t nextRequestId = 1;
        std::vector<ShaderHostEvent> events;
        // Requests made before the process was started, with their
        // descriptors (owned).
        std::vector<std::pair<wire::Request, int>> unsent;
        // While dying: since when, why, and whether it had greeted.
        Clock::time_point dyingSince;
        std::string dyingWhy;
        bool diedStarting = false;
        // What the rest of the state means while a process serves it.
        bool running() const { return state == State::wanted || state == State::starting || state == State::ready; }
    };

    // Ends the channel's host on purpose; a closing channel is forgotten.
    void endHost(std::uint64_t id, bool closing);
    void run();
    void wake();
    // Queues the request for the host's process, or until it is started.
    void send(Host& host, const wire::Request& request, int fd = -1);
    void startHosts();
    void serve(Host& host);
    void handleHello(Host& host, const ShaderVetProtocol::HelperHello& hello);
    void handleReply(Host& host, const wire::Reply& reply);
    void handleFrameDone(Host& host, const wire::FrameDone& done, Clock::time_point now);
    void checkRules(Host& host, Clock::time_point now);
    // Whether the host has used `limit` of CPU time since `cpuAtStart`
    // (always, where its CPU time cannot be read).
    bool ranFor(const Host& host, double cpuAtStart, std::chrono::milliseconds limit) const;
    // Whether a frame that has taken `age` since its clock started is over
    // the budget by the rules above.
    bool overBudget(const Host& host, const InFlight& frame, Clock::duration age) const;
    void startClock(Host& host, Clock::time_point now);
    // Ends the process at once. With a message the source is told (and the
    // log); without, the host was ended on purpose.
    void endProcess(Host& host, const std::optional<std::string>& message, std::chrono::milliseconds lateFor);
    // The connection broke. A host that closed it is ending: how it ended is
    // said once its status can be had without waiting; one that spoke
    // nonsense is ended at once.
    void died(Host& host, const std::string& why, bool closed);
    void reportDeath(Host& host, const std::string& cause, bool starting);

    const Options m_options;
    const std::filesystem::path m_helperPath;
    int m_wakeFd = -1;

    mutable std::mutex m_mutex;  // guards everything down to m_stops
    bool m_stopped = false;
    std::uint64_t m_nextChannel = 1;
    std::map<std::uint64_t, Host> m_hosts;
    std::vector<Stop> m_stops;

    // Killed processes until they are reaped. Taken alone or after m_mutex.
    std::mutex m_dyingMutex;
    std::vector<std::unique_ptr<ChildProcess>> m_dying;
    std::thread m_thread;
};

// A source's handle on its host; its last reference ends the host.
class ShaderHostService::Channel final : public ShaderFrameChannel {
public:
    Channel(std::shared_ptr<Core> core, std::uint64_t id)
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
    std::shared_ptr<Core> m_core;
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

// --- the core: what the channels ask, on their threads ---

ShaderHostService::Core::Core(Options options)
    : m_options(std::move(options))
    , m_helperPath(m_options.helperPath.empty() ? ShaderVetService::helperBesideExecutable() : m_options.helperPath)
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
    // A killed host in the idle class ends only once it gets a core, which
    // can take seconds on a busy machine: reaped by a thread nobody waits for
    // (whatever it has not reaped when the process exits, the system does).
    std::lock_guard lock(m_dyingMutex);
    std::thread([dying = std::move(m_dying)]() mutable { dying.clear(); }).detach();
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
    endHost(id, true);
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
        if (!host.running()) {
            // A new process: it has no program to keep, and what the last
            // one was asked is gone with it.
            endProcess(host, std::nullopt, 0ms);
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
        host.hasProgram = true;
        if (host.buildsPending++ == 0)
            host.buildSentAt = Clock::now();
        if (host.inFlight)
            host.inFlight->clockRunning = false;
        send(host, message);
    }
    wake();
}

void ShaderHostService::Core::send(Host& host, const wire::Request& request, int fd)
{
    if (host.connection)
        host.connection->queue(request, fd);
    else
        host.unsent.emplace_back(request, fd);
}

void ShaderHostService::Core::end(std::uint64_t id)
{
    endHost(id, false);
}

void ShaderHostService::Core::endHost(std::uint64_t id, bool closing)
{
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_hosts.find(id);
        if (found == m_hosts.end())
            return;
        endProcess(found->second, std::nullopt, 0ms);
        if (closing)
            m_hosts.erase(found);
        else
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
        if (!host.running() || !host.hasProgram || host.inFlight)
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
            send(host, message, ::fcntl(host.memory->fd(), F_DUPFD_CLOEXEC, 3));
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
        send(host, frame);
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
        if (host.connection)
            pids.push_back(host.connection->pid());
    return pids;
}

std::vector<ShaderHostService::Stop> ShaderHostService::Core::stops() const
{
    std::lock_guard lock(m_mutex);
    return m_stops;
}

// --- the core: the hosts, on the service thread ---

bool ShaderHostService::Core::ranFor(const Host& host, double cpuAtStart, std::chrono::milliseconds limit) const
{
    if (!host.connection || !host.connection->canReadCpuTime())
        return true;
    return host.connection->cpuSeconds() - cpuAtStart >= std::chrono::duration<double>(limit).count();
}

bool ShaderHostService::Core::overBudget(const Host& host, const InFlight& frame, Clock::duration age) const
{
    return age > kShaderFrameBudget && ranFor(host, frame.cpuAtStart, kShaderFrameBudget);
}

void ShaderHostService::Core::startClock(Host& host, Clock::time_point now)
{
    host.inFlight->clockRunning = true;
    host.inFlight->clockStart = now;
    host.inFlight->cpuAtStart = host.connection ? host.connection->cpuSeconds() : 0;
}

void ShaderHostService::Core::endProcess(Host& host, const std::optional<std::string>& message,
                                         std::chrono::milliseconds lateFor)
{
    const pid_t pid = host.connection ? host.connection->pid() : 0;
    if (host.connection) {
        std::lock_guard lock(m_dyingMutex);
        m_dying.push_back(host.connection->kill());
        host.connection.reset();
    }
    for (auto& [request, fd] : host.unsent)
        if (fd >= 0)
            ::close(fd);
    host.unsent.clear();
    // The slot of a frame in flight is never handed out again: the process
    // may write to it until it is gone, so its memory is left with it.
    host.inFlight.reset();
    host.memory.reset();
    host.overrunSince.reset();
    host.hasProgram = false;
    host.buildsPending = 0;
    host.state = Host::State::stopped;
    if (message) {
        hostLog()->error("{}", *message);
        host.events.push_back({ShaderHostEvent::Kind::stopped, 0, 0, false, *message, nullptr});
        m_stops.push_back({pid, *message, lateFor});
    }
}

void ShaderHostService::Core::died(Host& host, const std::string& why, bool closed)
{
    const bool starting = host.state == Host::State::starting;
    const auto status = closed && host.connection ? host.connection->wait(0ms) : std::nullopt;
    if (!closed || status) {
        reportDeath(host, status ? status->describe() : why, starting);
        return;
    }
    host.state = Host::State::dying;
    host.dyingSince = Clock::now();
    host.dyingWhy = why;
    host.diedStarting = starting;
}

void ShaderHostService::Core::reportDeath(Host& host, const std::string& cause, bool starting)
{
    if (starting)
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
        auto started = ShaderHostConnection::start(m_helperPath, m_options.helperArguments);
        std::lock_guard lock(m_mutex);
        const auto found = m_hosts.find(id);
        if (found == m_hosts.end() || found->second.state != Host::State::wanted) {
            if (started) {
                std::lock_guard dyingLock(m_dyingMutex);
                m_dying.push_back(started.value()->kill());
            }
            continue;
        }
        Host& host = found->second;
        if (!started) {
            endProcess(host, startFailure(started.error().message), 0ms);
            continue;
        }
        host.connection = std::move(started).value();
        for (auto& [request, fd] : host.unsent)
            host.connection->queue(request, fd);
        host.unsent.clear();
        host.state = Host::State::starting;
        host.startedAt = Clock::now();
    }
}

void ShaderHostService::Core::handleHello(Host& host, const ShaderVetProtocol::HelperHello& hello)
{
    if (!hello.ready) {
        endProcess(host, "Shaders cannot be drawn: the helper program found no usable GL renderer (" + hello.text + ").",
                   0ms);
        return;
    }
    if (hello.version != ShaderVetProtocol::kVersion) {
        endProcess(host, startFailure("protocol version " + std::to_string(hello.version)), 0ms);
        return;
    }
    host.state = Host::State::ready;
    hostLog()->debug("Shader host started (pid {}, renderer {})", host.connection->pid(), hello.text);
    if (host.inFlight && !host.inFlight->clockRunning && host.buildsPending == 0)
        startClock(host, Clock::now());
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
    handleFrameDone(host, std::get<wire::FrameDone>(reply), now);
}

void ShaderHostService::Core::handleFrameDone(Host& host, const wire::FrameDone& done, Clock::time_point now)
{
    if (!host.inFlight || host.inFlight->id != done.id) {
        died(host, "it answered a frame that was not asked for", false);
        return;
    }
    InFlight inFlight = std::move(*host.inFlight);
    host.inFlight.reset();
    if (inFlight.clockRunning) {
        const bool slow = overBudget(host, inFlight, now - inFlight.clockStart);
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
    auto pixels =
        inFlight.memory->frame(inFlight.slot, static_cast<int>(inFlight.width), static_cast<int>(inFlight.height));
    if (!pixels) {
        host.events.push_back({ShaderHostEvent::Kind::noFrame, 0, done.id, false, pixels.error().message, nullptr});
        return;
    }
    host.events.push_back({ShaderHostEvent::Kind::frame, 0, done.id, true, {}, std::move(pixels).value()});
}

void ShaderHostService::Core::serve(Host& host)
{
    ShaderHostConnection::Received received = host.connection->receive();
    if (received.hello)
        handleHello(host, *received.hello);
    for (const auto& reply : received.replies) {
        if (host.state != Host::State::ready)
            return;
        handleReply(host, reply);
    }
    if (received.broken && host.connection)
        died(host, *received.broken, received.closed);
}

void ShaderHostService::Core::checkRules(Host& host, Clock::time_point now)
{
    if (host.state == Host::State::dying) {
        // Gone within milliseconds of closing its socket; one that is not
        // after a while is ended and said to have closed it.
        const auto status = host.connection->wait(0ms);
        if (status || now - host.dyingSince >= 500ms)
            reportDeath(host, status ? status->describe() : host.dyingWhy, host.diedStarting);
        return;
    }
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
    if (age >= kHungFrameLimit && ranFor(host, inFlight.cpuAtStart, kHungFrameWork)) {
        endProcess(host, std::string(kHungMessage), std::chrono::duration_cast<std::chrono::milliseconds>(age));
        return;
    }
    if (!host.overrunSince && overBudget(host, inFlight, age))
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
                busy = busy || host.state == Host::State::dying;
                // A dying host's socket stays readable (at its end): not polled.
                if (!host.connection || host.state == Host::State::dying)
                    continue;
                const short events = POLLIN | (host.connection->wantsToWrite() ? POLLOUT : 0);
                entries.push_back({host.connection->socket(), events, 0});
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
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const auto found = m_hosts.find(ids[i]);
            // Ended, or ended and started again, since the poll began.
            if (found == m_hosts.end() || !found->second.connection ||
                found->second.connection->socket() != entries[i + 1].fd)
                continue;
            if (entries[i + 1].revents & (POLLIN | POLLHUP | POLLERR))
                serve(found->second);
        }
        const auto now = Clock::now();
        for (auto& [id, host] : m_hosts) {
            if (host.connection && host.state != Host::State::dying && host.connection->wantsToWrite())
                if (const auto broken = host.connection->flush())
                    died(host, *broken, true);
            checkRules(host, now);
        }
    }
}

}  // namespace kel::shaders
