#include "shaders/host/ShaderHostService.h"

#include "platform/ChildProcess.h"
#include "platform/Log.h"
#include "platform/PixelBuffer.h"
#include "shaders/helper/HelperLocation.h"
#include "shaders/host/FrameMemory.h"
#include "shaders/host/HostWorkMeter.h"
#include "shaders/host/ShaderHostConnection.h"
#include "shaders/host/ShaderHostJudge.h"
#include "shaders/host/ShaderHostPriority.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <variant>

namespace kel::shaders {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace wire = ShaderHostProtocol;

// How often the rules are checked while a host owes something.
constexpr auto kRuleInterval = 20ms;
// How long a host that closed its socket may take to be gone before it is
// said to have closed it.
constexpr auto kDyingGrace = 500ms;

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
                       ShaderHostService::kHelperName, cause);
}

void killNow(int processHandle)
{
    if (processHandle >= 0)
        ::syscall(SYS_pidfd_send_signal, processHandle, SIGKILL, nullptr, 0);
}

void closeHandle(int& processHandle)
{
    if (processHandle >= 0)
        ::close(processHandle);
    processHandle = -1;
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
    // What a channel asks of its host, queued for the service thread. Each
    // names the process it is for (its serial), so that what was asked of an
    // ended process never reaches the next.
    struct StartHost {};
    struct SendProgram {
        wire::Program program;
    };
    struct SendMemory {
        std::shared_ptr<FrameMemory> memory;
    };
    struct SendFrame {
        wire::Frame frame;
        std::shared_ptr<FrameMemory> memory;
    };
    struct EndHost {};
    struct Command {
        std::uint64_t process = 0;
        std::variant<StartHost, SendProgram, SendMemory, SendFrame, EndHost> what;
    };

    // A channel as the channels' threads see it, under m_mutex.
    struct Front {
        std::uint64_t process = 0;  // the serial of the process serving it; 0: none
        bool hasProgram = false;    // a program was sent to that process
        int framesOwed = 0;         // frames asked and not yet answered
        std::shared_ptr<FrameMemory> memory;
        std::uint64_t nextRequestId = 1;
        std::vector<ShaderHostEvent> events;
        std::vector<Command> commands;
        int processHandle = -1;  // a pidfd of the process, to end it at once
        pid_t pid = 0;
    };

    // A frame the host was asked for, in the order asked.
    struct OwedFrame {
        std::uint64_t id = 0;
        std::uint32_t slot = 0;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::shared_ptr<FrameMemory> memory;
    };

    // A channel's process as the service thread sees it (its own, no lock).
    struct Back {
        enum class State { starting, ready, dying };
        std::uint64_t process = 0;
        State state = State::starting;
        std::unique_ptr<ShaderHostConnection> connection;
        std::unique_ptr<HostWorkMeter> meter;
        std::optional<ShaderHostJudge> judge;
        ShaderHostPriority priority;
        std::deque<OwedFrame> frames;
        std::deque<std::uint64_t> builds;  // generations, in the order sent
        bool moreToRead = false;
        // While dying: since when, why, and whether it had greeted.
        Clock::time_point dyingSince;
        std::string dyingWhy;
        bool diedStarting = false;
    };

    // What the service thread learnt of one process, published under the
    // lock to its channel if that process still serves it.
    struct Update {
        std::uint64_t process = 0;
        std::vector<ShaderHostEvent> events;
        int framesAnswered = 0;
        std::optional<std::string> stoppedWith;
        std::chrono::milliseconds lateFor{0};
        int processHandle = -1;  // a new process's pidfd (owned)
        pid_t pid = 0;
    };

    void wake();
    void run();
    void apply(std::uint64_t channel, Command& command, Update& update);
    void startProcess(std::uint64_t channel, std::uint64_t process, Update& update);
    void serve(Back& back, Update& update, Clock::time_point now);
    // Whether the reply was one the host owed; a host that answers what it
    // was not asked is ended.
    bool handleReply(Back& back, const wire::Reply& reply, Update& update, Clock::time_point now);
    void checkRules(Back& back, Update& update, Clock::time_point now);
    // Ends the process at once. With a message its channel is told (and the
    // log); without, it was ended on purpose.
    void endProcess(Back& back, Update& update, const std::optional<std::string>& message,
                    std::chrono::milliseconds lateFor = 0ms);
    // The connection broke. A host that closed it is ending: how it ended is
    // said once its status can be had without waiting; one that spoke
    // nonsense is ended at once.
    void died(Back& back, Update& update, const std::string& why, bool closed);
    void reportDeath(Back& back, Update& update, const std::string& cause, bool starting);
    void publish(std::map<std::uint64_t, Update>& updates);
    // Forgets the channel's process as the channels see it (under m_mutex).
    static void resetFront(Front& front);

    const Options m_options;
    const std::filesystem::path m_helperPath;
    int m_wakeFd = -1;

    mutable std::mutex m_mutex;  // guards everything down to m_stops; held briefly, never for I/O
    bool m_stopped = false;
    std::uint64_t m_nextChannel = 1;
    std::uint64_t m_nextProcess = 1;
    std::map<std::uint64_t, Front> m_fronts;
    std::vector<std::uint64_t> m_closed;  // channels gone, whose processes are to end
    std::vector<Stop> m_stops;

    // The service thread's own.
    std::map<std::uint64_t, Back> m_backs;
    // Killed processes until they are reaped; never waited for.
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
    , m_helperPath(m_options.helperPath.empty() ? helperBesideExecutable(kHelperName) : m_options.helperPath)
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
        for (auto& [id, front] : m_fronts) {
            killNow(front.processHandle);
            resetFront(front);
        }
        m_fronts.clear();
    }
    wake();
    if (m_thread.joinable())
        m_thread.join();
}

void ShaderHostService::Core::wake()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto ignored = ::write(m_wakeFd, &one, sizeof one);
}

void ShaderHostService::Core::resetFront(Front& front)
{
    closeHandle(front.processHandle);
    front.process = 0;
    front.pid = 0;
    front.hasProgram = false;
    front.framesOwed = 0;
    front.memory.reset();
}

std::uint64_t ShaderHostService::Core::openChannel()
{
    std::lock_guard lock(m_mutex);
    const std::uint64_t id = m_nextChannel++;
    if (!m_stopped)
        m_fronts[id];
    return id;
}

void ShaderHostService::Core::closeChannel(std::uint64_t id)
{
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_fronts.find(id);
        if (found == m_fronts.end())
            return;
        killNow(found->second.processHandle);
        resetFront(found->second);
        m_fronts.erase(found);
        m_closed.push_back(id);
    }
    wake();
}

void ShaderHostService::Core::setProgram(std::uint64_t id, const GlslProgram& program, std::uint64_t generation,
                                          bool keepPrevious)
{
    // The texts are copied before the lock.
    SendProgram message;
    message.program.generation = generation;
    message.program.keepPrevious = keepPrevious;
    message.program.inputCount = static_cast<std::uint32_t>(std::clamp(program.inputCount, 1, 128));
    message.program.firstShaderLine = static_cast<std::uint32_t>(std::max(program.lineMap.firstShaderLine, 1));
    message.program.firstHostLine = static_cast<std::uint32_t>(std::max(program.lineMap.firstHostLine, 1));
    message.program.vertexSource = program.vertexSource;
    message.program.fragmentSource = program.fragmentSource;
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_fronts.find(id);
        if (found == m_fronts.end())
            return;
        Front& front = found->second;
        if (front.process == 0) {
            // A new process: it has no program to keep, and what the last
            // one was asked is gone with it.
            front.process = m_nextProcess++;
            front.commands.push_back({front.process, StartHost{}});
            message.program.keepPrevious = false;
        }
        front.hasProgram = true;
        front.commands.push_back({front.process, std::move(message)});
    }
    wake();
}

void ShaderHostService::Core::end(std::uint64_t id)
{
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_fronts.find(id);
        if (found == m_fronts.end() || found->second.process == 0)
            return;
        Front& front = found->second;
        killNow(front.processHandle);
        front.commands.push_back({front.process, EndHost{}});
        front.events.clear();
        resetFront(front);
    }
    wake();
}

std::optional<std::uint64_t> ShaderHostService::Core::requestFrame(std::uint64_t id, ShaderHostFrameRequest request)
{
    std::uint64_t requestId = 0;
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_fronts.find(id);
        if (found == m_fronts.end())
            return std::nullopt;
        Front& front = found->second;
        if (front.process == 0 || !front.hasProgram || front.framesOwed >= ShaderFrameChannel::kFramesAhead)
            return std::nullopt;
        const std::uint64_t bytes = std::uint64_t{request.width} * request.height * 4;
        if (!front.memory || front.memory->slotBytes() < bytes) {
            // Made anew only when a larger frame is asked for.
            auto memory = FrameMemory::create(bytes);
            if (!memory) {
                hostLog()->error("No shared memory for a shader frame of {} x {}: {}", request.width,
                                 request.height, memory.error().message);
                return std::nullopt;
            }
            front.memory = std::move(memory).value();
            front.commands.push_back({front.process, SendMemory{front.memory}});
        }
        const auto slot = front.memory->holdFreeSlot();
        if (!slot)
            return std::nullopt;  // every slot is still shown: asked again next tick
        SendFrame frame;
        frame.frame.id = requestId = front.nextRequestId++;
        frame.frame.slot = *slot;
        frame.frame.width = request.width;
        frame.frame.height = request.height;
        frame.frame.uniforms = request.uniforms;
        frame.frame.inputs = std::move(request.inputs);
        if (frame.frame.inputs.empty())
            frame.frame.inputs.push_back({0, 0, 0, 0});
        frame.memory = front.memory;
        front.commands.push_back({front.process, std::move(frame)});
        ++front.framesOwed;
    }
    wake();
    return requestId;
}

std::vector<ShaderHostEvent> ShaderHostService::Core::takeEvents(std::uint64_t id)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_fronts.find(id);
    if (found == m_fronts.end())
        return {};
    return std::exchange(found->second.events, {});
}

std::vector<pid_t> ShaderHostService::Core::hostProcessIds() const
{
    std::lock_guard lock(m_mutex);
    std::vector<pid_t> pids;
    for (const auto& [id, front] : m_fronts)
        if (front.pid > 0)
            pids.push_back(front.pid);
    return pids;
}

std::vector<ShaderHostService::Stop> ShaderHostService::Core::stops() const
{
    std::lock_guard lock(m_mutex);
    return m_stops;
}

// --- the core: the hosts, on the service thread, without the lock ---

void ShaderHostService::Core::startProcess(std::uint64_t channel, std::uint64_t process, Update& update)
{
    if (const auto found = m_backs.find(channel); found != m_backs.end()) {
        endProcess(found->second, update, std::nullopt);
        m_backs.erase(found);
    }
    Back& back = m_backs[channel];
    back.process = process;
    auto started = ShaderHostConnection::start(m_helperPath, m_options.helperArguments,
                                               m_options.priority.fittingNice, m_options.priority.ownGroup,
                                               m_options.rasteriserThreads);
    if (!started) {
        update.stoppedWith = startFailure(started.error().message);
        hostLog()->error("{}", *update.stoppedWith);
        m_backs.erase(channel);
        return;
    }
    back.connection = std::move(started).value();
    back.meter = std::make_unique<HostWorkMeter>(back.connection->pid());
    back.judge.emplace(Clock::now(), m_options.startDeadline);
    back.priority = ShaderHostPriority(back.connection->pid(), m_options.priority);
    update.processHandle = back.connection->duplicateProcessHandle();
    update.pid = back.connection->pid();
}

void ShaderHostService::Core::apply(std::uint64_t channel, Command& command, Update& update)
{
    if (std::holds_alternative<StartHost>(command.what)) {
        startProcess(channel, command.process, update);
        return;
    }
    const auto found = m_backs.find(channel);
    if (found == m_backs.end() || found->second.process != command.process)
        return;  // for a process that ended meanwhile
    Back& back = found->second;
    if (std::holds_alternative<EndHost>(command.what)) {
        endProcess(back, update, std::nullopt);
        m_backs.erase(found);
        return;
    }
    if (!back.connection || back.state == Back::State::dying)
        return;
    const auto now = Clock::now();
    if (auto* program = std::get_if<SendProgram>(&command.what)) {
        back.builds.push_back(program->program.generation);
        back.judge->owe(ShaderHostJudge::Owed::build, now);
        back.connection->queue(std::move(program->program));
    } else if (auto* memory = std::get_if<SendMemory>(&command.what)) {
        wire::FrameMemory message;
        message.slotCount = FrameMemory::kSlots;
        message.slotBytes = memory->memory->slotBytes();
        back.connection->queue(message, ::fcntl(memory->memory->fd(), F_DUPFD_CLOEXEC, 3));
    } else if (auto* frame = std::get_if<SendFrame>(&command.what)) {
        back.frames.push_back(
            {frame->frame.id, frame->frame.slot, frame->frame.width, frame->frame.height, std::move(frame->memory)});
        back.judge->owe(ShaderHostJudge::Owed::frame, now);
        back.connection->queue(std::move(frame->frame));
    }
}

void ShaderHostService::Core::endProcess(Back& back, Update& update, const std::optional<std::string>& message,
                                         std::chrono::milliseconds lateFor)
{
    if (back.connection) {
        m_dying.push_back(back.connection->kill());
        back.connection.reset();
    }
    back.meter.reset();
    // The slot of a frame in flight is never handed out again: the process
    // may write to it until it is gone, so its memory is left with it.
    back.frames.clear();
    back.builds.clear();
    back.judge.reset();
    back.state = Back::State::dying;
    if (message) {
        hostLog()->error("{}", *message);
        update.stoppedWith = *message;
        update.lateFor = lateFor;
    }
}

void ShaderHostService::Core::died(Back& back, Update& update, const std::string& why, bool closed)
{
    const bool starting = back.state == Back::State::starting;
    if (!closed) {
        // It spoke nonsense or out of turn: ended now, whatever it does next.
        endProcess(back, update,
                   starting ? startFailure("it " + why) : unexpectedStop("its drawing process " + why + ", so it was ended"));
        return;
    }
    if (const auto status = back.connection ? back.connection->wait(0ms) : std::nullopt) {
        reportDeath(back, update, status->describe(), starting);
        return;
    }
    back.state = Back::State::dying;
    back.dyingSince = Clock::now();
    back.dyingWhy = why;
    back.diedStarting = starting;
}

void ShaderHostService::Core::reportDeath(Back& back, Update& update, const std::string& cause, bool starting)
{
    if (starting)
        endProcess(back, update, startFailure(cause));
    else
        endProcess(back, update, unexpectedStop("its drawing process ended (" + cause + ")"));
}

bool ShaderHostService::Core::handleReply(Back& back, const wire::Reply& reply, Update& update,
                                          Clock::time_point now)
{
    if (const auto* built = std::get_if<wire::Built>(&reply)) {
        if (back.builds.empty() || back.builds.front() != built->generation || !back.judge->owes(ShaderHostJudge::Owed::build))
            return false;
        const auto answered = back.judge->answer(now);
        if (!answered || answered->what != ShaderHostJudge::Owed::build)
            return false;
        back.builds.pop_front();
        update.events.push_back(
            {ShaderHostEvent::Kind::built, built->generation, 0, built->ok, built->ok ? "" : built->message, nullptr});
        return true;
    }
    const auto& done = std::get<wire::FrameDone>(reply);
    if (back.frames.empty() || back.frames.front().id != done.id)
        return false;
    const auto answered = back.judge->answer(now);
    if (!answered || answered->what != ShaderHostJudge::Owed::frame)
        return false;
    OwedFrame frame = std::move(back.frames.front());
    back.frames.pop_front();
    ++update.framesAnswered;
    back.priority.frameDone(answered->work);
    if (done.outcome != wire::FrameDone::Outcome::drawn) {
        frame.memory->release(frame.slot);
        update.events.push_back({ShaderHostEvent::Kind::noFrame, 0, done.id, false, done.message, nullptr});
        return true;
    }
    auto pixels = frame.memory->frame(frame.slot, static_cast<int>(frame.width), static_cast<int>(frame.height));
    if (!pixels) {
        update.events.push_back({ShaderHostEvent::Kind::noFrame, 0, done.id, false, pixels.error().message, nullptr});
        return true;
    }
    ShaderHostEvent event{ShaderHostEvent::Kind::frame, 0, done.id, true, {}, std::move(pixels).value()};
    event.took = std::chrono::duration_cast<std::chrono::nanoseconds>(answered->wall);
    update.events.push_back(std::move(event));
    return true;
}

void ShaderHostService::Core::serve(Back& back, Update& update, Clock::time_point now)
{
    ShaderHostConnection::Received received = back.connection->receive(back.moreToRead);
    if (!received.replies.empty() || received.hello)
        back.judge->observe(back.meter->read(), now);  // the work up to each answer is its own
    if (received.hello) {
        const auto& hello = *received.hello;
        back.judge->answer(now);
        if (!hello.ready) {
            endProcess(back, update,
                       "Shaders cannot be drawn: the helper program found no usable GL renderer (" + hello.text + ").");
            return;
        }
        if (hello.version != HelperGreeting::kVersion) {
            endProcess(back, update, startFailure("protocol version " + std::to_string(hello.version)));
            return;
        }
        back.state = Back::State::ready;
        hostLog()->debug("Shader host started (pid {}, renderer {})", back.connection->pid(), hello.text);
    }
    for (const auto& reply : received.replies) {
        if (back.state != Back::State::ready)
            return;
        if (!handleReply(back, reply, update, now)) {
            died(back, update, "answered what it was not asked", false);
            return;
        }
    }
    if (received.broken && back.connection)
        died(back, update, *received.broken, received.closed);
}

void ShaderHostService::Core::checkRules(Back& back, Update& update, Clock::time_point now)
{
    if (back.state == Back::State::dying) {
        if (!back.connection)
            return;
        // Gone within milliseconds of closing its socket; one that is not
        // after a while is ended and said to have closed it.
        const auto status = back.connection->wait(0ms);
        if (status || now - back.dyingSince >= kDyingGrace)
            reportDeath(back, update, status ? status->describe() : back.dyingWhy, back.diedStarting);
        return;
    }
    if (!back.judge->owesAnything())
        return;
    back.judge->observe(back.meter->read(), now);
    const auto verdict = back.judge->judge(now);
    if (!verdict)
        return;
    using Kind = ShaderHostJudge::Verdict::Kind;
    switch (verdict->kind) {
    case Kind::startTooLong:
        endProcess(back, update,
                   fmt::format("Shaders cannot be drawn: the helper program did not start within {} seconds.",
                               std::chrono::duration_cast<std::chrono::seconds>(m_options.startDeadline).count()));
        break;
    case Kind::buildTooLong:
        endProcess(back, update, unexpectedStop("its program did not build within 10 seconds"));
        break;
    case Kind::hung:
        endProcess(back, update, std::string(kHungMessage), verdict->lateFor);
        break;
    case Kind::slow:
        endProcess(back, update, std::string(kSlowMessage), verdict->lateFor);
        break;
    case Kind::stalled:
        endProcess(back, update, std::string(kStalledMessage), verdict->lateFor);
        break;
    }
}

void ShaderHostService::Core::publish(std::map<std::uint64_t, Update>& updates)
{
    std::lock_guard lock(m_mutex);
    for (auto& [channel, update] : updates) {
        const auto found = m_fronts.find(channel);
        if (found == m_fronts.end() || found->second.process != update.process) {
            closeHandle(update.processHandle);
            continue;  // the channel went on to another process, or is gone
        }
        Front& front = found->second;
        if (update.processHandle >= 0 || update.pid > 0) {
            closeHandle(front.processHandle);
            front.processHandle = std::exchange(update.processHandle, -1);
            front.pid = update.pid;
        }
        front.framesOwed = std::max(front.framesOwed - update.framesAnswered, 0);
        std::move(update.events.begin(), update.events.end(), std::back_inserter(front.events));
        if (update.stoppedWith) {
            m_stops.push_back({front.pid, *update.stoppedWith, update.lateFor});
            front.events.push_back({ShaderHostEvent::Kind::stopped, 0, 0, false, *update.stoppedWith, nullptr});
            resetFront(front);
        }
    }
}

void ShaderHostService::Core::run()
{
    ::pthread_setname_np(::pthread_self(), "kel.shader.host");
    std::vector<pollfd> entries;
    std::vector<std::uint64_t> ids;
    for (;;) {
        std::vector<std::pair<std::uint64_t, std::vector<Command>>> work;
        std::vector<std::uint64_t> closed;
        {
            std::lock_guard lock(m_mutex);
            if (m_stopped)
                break;
            for (auto& [id, front] : m_fronts)
                if (!front.commands.empty())
                    work.emplace_back(id, std::exchange(front.commands, {}));
            closed = std::exchange(m_closed, {});
        }
        std::map<std::uint64_t, Update> updates;
        for (const std::uint64_t id : closed) {
            if (const auto found = m_backs.find(id); found != m_backs.end()) {
                Update ignored;
                endProcess(found->second, ignored, std::nullopt);
                m_backs.erase(found);
            }
        }
        for (auto& [id, commands] : work) {
            for (Command& command : commands) {
                Update& update = updates[id];
                if (std::holds_alternative<StartHost>(command.what)) {
                    closeHandle(update.processHandle);
                    update = Update{};
                }
                update.process = command.process;
                apply(id, command, update);
            }
        }
        // What starting said (a helper that cannot start) is told before
        // the poll, which may wait for the next request.
        publish(updates);
        updates.clear();

        bool busy = !m_dying.empty();
        entries.assign(1, pollfd{m_wakeFd, POLLIN, 0});
        ids.clear();
        for (auto& [id, back] : m_backs) {
            busy = busy || back.state == Back::State::dying || back.moreToRead ||
                   (back.judge && back.judge->owesAnything());
            // A dying host's socket stays readable (at its end): not polled.
            if (!back.connection || back.state == Back::State::dying)
                continue;
            const short events = POLLIN | (back.connection->wantsToWrite() ? POLLOUT : 0);
            entries.push_back({back.connection->socket(), events, 0});
            ids.push_back(id);
        }
        const bool readPending = std::any_of(m_backs.begin(), m_backs.end(),
                                             [](const auto& entry) { return entry.second.moreToRead; });
        const int timeout = readPending ? 0 : busy ? static_cast<int>(kRuleInterval.count()) : -1;
        if (::poll(entries.data(), entries.size(), timeout) < 0 && errno != EINTR)
            hostLog()->error("Shader hosts: poll failed: {}", std::strerror(errno));
        if (entries[0].revents & POLLIN) {
            std::uint64_t drained = 0;
            [[maybe_unused]] const auto ignored = ::read(m_wakeFd, &drained, sizeof drained);
        }
        const auto now = Clock::now();
        for (std::size_t i = 0; i < ids.size(); ++i) {
            Back& back = m_backs.at(ids[i]);
            Update& update = updates[ids[i]];
            update.process = back.process;
            if (back.connection && back.state != Back::State::dying &&
                (back.moreToRead || (entries[i + 1].revents & (POLLIN | POLLHUP | POLLERR))))
                serve(back, update, now);
        }
        for (auto it = m_backs.begin(); it != m_backs.end();) {
            Back& back = it->second;
            Update& update = updates[it->first];
            update.process = back.process;
            if (back.connection && back.state != Back::State::dying && back.connection->wantsToWrite())
                if (const auto broken = back.connection->flush())
                    died(back, update, *broken, true);
            checkRules(back, update, now);
            if (back.state == Back::State::ready && back.connection)
                back.priority.apply();
            // A process ended by the rules or found dead is forgotten; the
            // next program starts another.
            if (!back.connection && back.state == Back::State::dying)
                it = m_backs.erase(it);
            else
                ++it;
        }
        publish(updates);
        // Reaped as they end, never waited for: a killed process that cannot
        // get a core to die is reaped on a later turn.
        std::erase_if(m_dying, [](const std::unique_ptr<ChildProcess>& child) { return child->wait(0ms); });
    }
    // Stopping: every process is killed; none is waited for. What is not
    // reaped yet is left to end with this process (a child whose parent
    // exits is reaped by init).
    for (auto& [id, back] : m_backs) {
        Update ignored;
        endProcess(back, ignored, std::nullopt);
    }
    m_backs.clear();
    std::erase_if(m_dying, [](const std::unique_ptr<ChildProcess>& child) { return child->wait(0ms); });
    if (!m_dying.empty())
        std::thread([dying = std::move(m_dying)]() mutable { dying.clear(); }).detach();
}

}  // namespace kel::shaders
