/*
 * Runs the back side of shader hosting on a thread of its own. run takes work from
 * ShaderHostFront, starts and ends one helper process per channel, and queues programs, frame
 * memory and frame requests on each process's connection. It then polls the sockets. Replies are
 * matched in order against the builds and frames each Process owes and become ShaderHostEvents. A
 * ShaderHostJudge watches the work each process's HostWorkMeter reads and names the rule a process
 * broke, and that process is ended. Each turn gathers one HostUpdate per channel for the front,
 * and killed children wait in m_dying until they are reaped.
 */
#include "shaders/host/ShaderHostBack.h"

#include "platform/Log.h"
#include "shaders/helper/HelperLocation.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <variant>

namespace kel::shaders {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace wire = ShaderHostProtocol;

// The slow rule's message names its figure.
static_assert(ShaderHostJudge::kSlowFrameWork == 375ms);

// How often the rules are checked while a host owes something.
constexpr auto kRuleInterval = 20ms;
// How long a host that closed its socket may take to be gone before it is
// said to have closed it.
constexpr auto kDyingGrace = 500ms;

std::shared_ptr<spdlog::logger> hostLog()
{
    return logger("ShaderHost");
}

// This text is for a host that was ready; cause completes the sentence, as in "its drawing process
// ended (...)".
std::string unexpectedStop(const std::string& cause)
{
    return "The shader stopped unexpectedly: " + cause + ". Load, save, stage or select it again.";
}

std::string startFailure(const std::string& cause)
{
    return fmt::format("Shaders cannot be drawn: the helper program \"{}\" could not be started ({}).",
                       ShaderHostService::kHelperName, cause);
}

}  // namespace

// An empty helperPath means the helper installed beside the executable.
ShaderHostBack::ShaderHostBack(const ShaderHostService::Options& options)
    : m_options(options)
    , m_helperPath(options.helperPath.empty() ? helperBesideExecutable(ShaderHostService::kHelperName)
                                              : options.helperPath)
{
}

ShaderHostBack::~ShaderHostBack() = default;

// Ends any process the channel already has, silently, then makes a fresh Process under the new
// serial. If the helper cannot start, the channel keeps no process and update carries the failure
// text. Otherwise the meter, a judge timed from now with the start deadline, and priority control
// are set up. The front gets the pid and a duplicated process handle.
void ShaderHostBack::startProcess(std::uint64_t channel, std::uint64_t serial, HostUpdate& update)
{
    if (const auto found = m_processes.find(channel); found != m_processes.end()) {
        endProcess(found->second, update, std::nullopt);
        m_processes.erase(found);
    }
    Process& process = m_processes[channel];
    process.channel = channel;
    process.serial = serial;
    auto started = ShaderHostConnection::start(m_helperPath, m_options.helperArguments,
                                               m_options.priority.fittingNice,
                                               m_options.priority.ownGroup ? std::optional<int>(m_options.priority.groupNice)
                                                                           : std::nullopt,
                                               m_options.rasteriserThreads);
    if (!started) {
        update.stoppedWith = startFailure(started.error().message);
        hostLog()->error("{}", *update.stoppedWith);
        m_processes.erase(channel);
        return;
    }
    process.connection = std::move(started).value();
    process.meter = std::make_unique<HostWorkMeter>(process.connection->pid());
    process.judge.emplace(Clock::now(), m_options.startDeadline);
    process.priority = ShaderHostPriority(process.connection->pid(), m_options.priority);
    update.processHandle = process.connection->duplicateProcessHandle();
    update.pid = process.connection->pid();
}

// StartHost always acts. Any other command is dropped when the channel's process has another
// serial, so a command meant for an ended process never reaches the one that replaced it.
void ShaderHostBack::apply(std::uint64_t channel, HostCommand& command, HostUpdate& update)
{
    if (std::holds_alternative<HostCommand::StartHost>(command.what)) {
        startProcess(channel, command.process, update);
        return;
    }
    const auto found = m_processes.find(channel);
    if (found == m_processes.end() || found->second.serial != command.process)
        return;  // for a process that ended meanwhile
    Process& process = found->second;
    if (std::holds_alternative<HostCommand::EndHost>(command.what)) {
        endProcess(process, update, std::nullopt);
        m_processes.erase(found);
        return;
    }
    // A process that failed to start, or is dying, takes no more commands.
    if (!process.connection || process.state == Process::State::dying)
        return;
    const auto now = Clock::now();
    if (auto* program = std::get_if<HostCommand::SendProgram>(&command.what)) {
        // The generation is recorded and owed to the judge before the program is queued, so
        // handleReply can match the Built answer to it.
        process.builds.push_back(program->program.generation);
        process.judge->owe(ShaderHostJudge::Owed::build, now);
        process.connection->queue(std::move(program->program));
    } else if (auto* memory = std::get_if<HostCommand::SendMemory>(&command.what)) {
        wire::FrameMemory message;
        message.slotCount = FrameMemory::kSlots;
        message.slotBytes = memory->memory->slotBytes();
        // The memfd is duplicated with close-on-exec, at descriptor 3 or above, for the message;
        // FrameMemory keeps its own descriptor.
        process.connection->queue(message, ::fcntl(memory->memory->fd(), F_DUPFD_CLOEXEC, 3));
    } else if (auto* frame = std::get_if<HostCommand::SendFrame>(&command.what)) {
        // The memory's shared_ptr stays with the owed frame, so the mapping lasts until the answer
        // comes.
        process.frames.push_back(
            {frame->frame.id, frame->frame.slot, frame->frame.width, frame->frame.height, std::move(frame->memory)});
        process.judge->owe(ShaderHostJudge::Owed::frame, now);
        process.connection->queue(std::move(frame->frame));
    }
}

// Kills the connection and hands the child to m_dying for reaping, drops everything owed and marks
// the process dying. With a message, it also logs the message and passes it and lateFor to the
// front as the reason for the stop. Without a message the end is silent, as for ends the front
// asked for itself.
void ShaderHostBack::endProcess(Process& process, HostUpdate& update, const std::optional<std::string>& message,
                                         std::chrono::milliseconds lateFor)
{
    if (process.connection) {
        m_dying.push_back(process.connection->kill());
        process.connection.reset();
    }
    process.meter.reset();
    // The slot of a frame in flight is never handed out again: the process
    // may write to it until it is gone, so its memory is left with it.
    process.frames.clear();
    process.builds.clear();
    process.judge.reset();
    process.state = Process::State::dying;
    if (message) {
        hostLog()->error("{}", *message);
        update.stoppedWith = *message;
        update.lateFor = lateFor;
    }
}

// If the front has already ended this process, no stop is reported; true tells the caller to say
// nothing more.
bool ShaderHostBack::endedByFront(Process& process, HostUpdate& update)
{
    if (!m_front->endedHere(process.channel, process.serial))
        return false;
    endProcess(process, update, std::nullopt);
    return true;
}

// With closed false, the host broke the protocol and is ended at once. With closed true, its
// socket ended. If it has exited already, its exit status is reported now; if not, it is left
// dying with the reason, and checkRules reports it later.
void ShaderHostBack::died(Process& process, HostUpdate& update, const std::string& why, bool closed)
{
    const bool starting = process.state == Process::State::starting;
    if (!closed) {
        if (endedByFront(process, update))
            return;
        // It spoke nonsense or out of turn: ended now, whatever it does next.
        endProcess(process, update,
                   starting ? startFailure("it " + why) : unexpectedStop("its drawing process " + why + ", so it was ended"));
        return;
    }
    if (const auto status = process.connection ? process.connection->wait(0ms) : std::nullopt) {
        reportDeath(process, update, status->describe(), starting);
        return;
    }
    process.state = Process::State::dying;
    process.dyingSince = Clock::now();
    process.dyingWhy = why;
    process.diedStarting = starting;
}

// A process that was still starting is reported as a failure to start; one that was ready is
// reported as an unexpected stop.
void ShaderHostBack::reportDeath(Process& process, HostUpdate& update, const std::string& cause, bool starting)
{
    if (endedByFront(process, update))
        return;
    if (starting)
        endProcess(process, update, startFailure(cause));
    else
        endProcess(process, update, unexpectedStop("its drawing process ended (" + cause + ")"));
}

// A reply is accepted only if it answers the oldest thing owed. A Built must carry the generation
// at the front of builds, a FrameDone the id at the front of frames, and the judge's answer must
// be of the same kind. Any mismatch returns false, which serve reports as the host answering what
// it was not asked.
bool ShaderHostBack::handleReply(Process& process, const wire::Reply& reply, HostUpdate& update,
                                          Clock::time_point now)
{
    if (const auto* built = std::get_if<wire::Built>(&reply)) {
        if (process.builds.empty() || process.builds.front() != built->generation || !process.judge->owes(ShaderHostJudge::Owed::build))
            return false;
        const auto answered = process.judge->answer(now);
        if (!answered || answered->what != ShaderHostJudge::Owed::build)
            return false;
        process.builds.pop_front();
        update.events.push_back(
            {ShaderHostEvent::Kind::built, built->generation, 0, built->ok, built->ok ? "" : built->message, nullptr});
        return true;
    }
    const auto& done = std::get<wire::FrameDone>(reply);
    if (process.frames.empty() || process.frames.front().id != done.id)
        return false;
    const auto answered = process.judge->answer(now);
    if (!answered || answered->what != ShaderHostJudge::Owed::frame)
        return false;
    OwedFrame frame = std::move(process.frames.front());
    process.frames.pop_front();
    ++update.framesAnswered;
    // The work the judge puts down to this frame goes to the priority control.
    process.priority.frameDone(answered->work);
    if (done.outcome != wire::FrameDone::Outcome::drawn) {
        // A slot that was not drawn is freed at once. A drawn slot passes its hold to the
        // PixelBuffer, and frame releases the slot itself if it fails.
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

void ShaderHostBack::serve(Process& process, HostUpdate& update, Clock::time_point now)
{
    // moreToRead is handed to receive, and run polls without waiting while any process has it set.
    ShaderHostConnection::Received received = process.connection->receive(process.moreToRead);
    if (!received.replies.empty() || received.hello)
        process.judge->observe(process.meter->read(now), now);  // the work up to each answer is its own
    if (received.hello) {
        const auto& hello = *received.hello;
        // The hello counts as the judge's answer before its content is checked.
        process.judge->answer(now);
        if (!hello.ready) {
            endProcess(process, update,
                       "Shaders cannot be drawn: the helper program found no usable GL renderer (" + hello.text + ").");
            return;
        }
        if (hello.version != HelperGreeting::kVersion) {
            endProcess(process, update, startFailure("protocol version " + std::to_string(hello.version)));
            return;
        }
        process.state = Process::State::ready;
        hostLog()->debug("Shader host started (pid {}, renderer {})", process.connection->pid(), hello.text);
    }
    for (const auto& reply : received.replies) {
        // Replies that come before the hello, or after one of them has ended the process, are
        // ignored.
        if (process.state != Process::State::ready)
            return;
        if (!handleReply(process, reply, update, now)) {
            died(process, update, "answered what it was not asked", false);
            return;
        }
    }
    // A broken connection is handled after the replies read before it, and only if none of those
    // replies ended the process.
    if (received.broken && process.connection)
        died(process, update, *received.broken, received.closed);
}

// For a dying process, this only watches for it to exit. For a live one, it refreshes the work
// reading while anything is owed, reports any notice, and then ends the process with the
// operator's message for the verdict the judge gives. hung, slow and stalled also pass on how late
// it was.
void ShaderHostBack::checkRules(Process& process, HostUpdate& update, Clock::time_point now)
{
    if (process.state == Process::State::dying) {
        if (!process.connection)
            return;
        // Gone within milliseconds of closing its socket; one that is not
        // after a while is ended and said to have closed it.
        const auto status = process.connection->wait(0ms);
        // For example, a socket closed at t by a host still running at t+500ms is ended now and
        // reported with dyingWhy.
        if (status || now - process.dyingSince >= kDyingGrace)
            reportDeath(process, update, status ? status->describe() : process.dyingWhy, process.diedStarting);
        return;
    }
    if (process.judge->owesAnything())
        process.judge->observe(process.meter->read(now), now);
    tellNotice(process, update, now);
    const auto verdict = process.judge->judge(now);
    if (!verdict)
        return;
    using Kind = ShaderHostJudge::Verdict::Kind;
    switch (verdict->kind) {
    case Kind::startTooLong:
        endProcess(process, update,
                   fmt::format("Shaders cannot be drawn: the helper program did not start within {} seconds.",
                               std::chrono::duration_cast<std::chrono::seconds>(m_options.startDeadline).count()));
        break;
    case Kind::buildTooLong:
        endProcess(process, update, unexpectedStop("its program did not build within 10 seconds"));
        break;
    case Kind::hung:
        endProcess(process, update, std::string(ShaderHostService::kHungMessage), verdict->lateFor);
        break;
    case Kind::slow:
        endProcess(process, update, std::string(ShaderHostService::kSlowMessage), verdict->lateFor);
        break;
    case Kind::stalled:
        endProcess(process, update, std::string(ShaderHostService::kStalledMessage), verdict->lateFor);
        break;
    }
}

void ShaderHostBack::tellNotice(Process& process, HostUpdate& update, Clock::time_point now)
{
    const auto notice = process.judge->notice(now);
    if (!notice)
        return;
    // A waiting notice is logged as a warning, a drawing-again notice as info; both reach the
    // source as a notice event.
    const bool waiting = *notice == ShaderHostJudge::Notice::waiting;
    const char* message = waiting ? ShaderHostService::kWaitingMessage : ShaderHostService::kDrawingAgainMessage;
    if (waiting)
        hostLog()->warn("{} (pid {})", message, process.connection->pid());
    else
        hostLog()->info("{} (pid {})", message, process.connection->pid());
    ShaderHostEvent event;
    event.kind = ShaderHostEvent::Kind::notice;
    event.message = message;
    update.events.push_back(std::move(event));
}

// Loops until takeWork returns nothing. Each turn ends the closed channels, applies the commands
// and publishes, then polls the wake fd and every live socket. It then serves readable sockets,
// flushes pending writes, checks the rules, publishes again and reaps the children that have
// exited.
void ShaderHostBack::run(ShaderHostFront& front)
{
    ::pthread_setname_np(::pthread_self(), "kel.shader.host");
    m_front = &front;
    std::vector<pollfd> entries;
    std::vector<std::uint64_t> ids;
    for (;;) {
        auto taken = front.takeWork();
        if (!taken)
            break;
        std::map<std::uint64_t, HostUpdate> updates;
        // A closed channel has nobody to tell, so its update is thrown away.
        for (const std::uint64_t id : taken->closed) {
            if (const auto found = m_processes.find(id); found != m_processes.end()) {
                HostUpdate ignored;
                endProcess(found->second, ignored, std::nullopt);
                m_processes.erase(found);
            }
        }
        for (auto& [id, commands] : taken->commands) {
            for (HostCommand& command : commands) {
                HostUpdate& update = updates[id];
                // A StartHost resets the channel's update, so nothing an earlier process said in
                // this batch is published under the new one; a process handle that was never
                // published is closed first.
                if (std::holds_alternative<HostCommand::StartHost>(command.what)) {
                    if (update.processHandle >= 0)
                        ::close(update.processHandle);
                    update = HostUpdate{};
                }
                update.process = command.process;
                apply(id, command, update);
            }
        }
        // What starting said (a helper that cannot start) is told before
        // the poll, which may wait for the next request.
        front.publish(updates);
        updates.clear();

        // busy means something needs checking again without a new event: a kill to reap, a dying
        // process, unread data, or an answer owed.
        bool busy = !m_dying.empty();
        entries.assign(1, pollfd{front.wakeFd(), POLLIN, 0});
        ids.clear();
        for (auto& [id, process] : m_processes) {
            busy = busy || process.state == Process::State::dying || process.moreToRead ||
                   (process.judge && process.judge->owesAnything());
            // A dying host's socket stays readable (at its end): not polled.
            if (!process.connection || process.state == Process::State::dying)
                continue;
            const short events = POLLIN | (process.connection->wantsToWrite() ? POLLOUT : 0);
            entries.push_back({process.connection->socket(), events, 0});
            ids.push_back(id);
        }
        const bool readPending = std::any_of(m_processes.begin(), m_processes.end(),
                                             [](const auto& entry) { return entry.second.moreToRead; });
        // Buffered data means no wait at all. A host owing a frame means waking every 20 ms to
        // check the rules. Otherwise the poll waits for the wake fd or a socket (-1).
        const int timeout = readPending ? 0 : busy ? static_cast<int>(kRuleInterval.count()) : -1;
        if (::poll(entries.data(), entries.size(), timeout) < 0 && errno != EINTR)
            hostLog()->error("Shader hosts: poll failed: {}", std::strerror(errno));
        // The wake fd only ends the wait; the work it signals is taken on the next turn.
        if (entries[0].revents & POLLIN)
            front.drainWake();
        const auto now = Clock::now();
        // entries[i + 1] belongs to ids[i], because entry 0 is the wake fd.
        for (std::size_t i = 0; i < ids.size(); ++i) {
            Process& process = m_processes.at(ids[i]);
            HostUpdate& update = updates[ids[i]];
            update.process = process.serial;
            if (process.connection && process.state != Process::State::dying &&
                (process.moreToRead || (entries[i + 1].revents & (POLLIN | POLLHUP | POLLERR))))
                serve(process, update, now);
        }
        for (auto it = m_processes.begin(); it != m_processes.end();) {
            Process& process = it->second;
            HostUpdate& update = updates[it->first];
            update.process = process.serial;
            // A failed flush means the socket is gone, so it is handled as closed.
            if (process.connection && process.state != Process::State::dying && process.connection->wantsToWrite())
                if (const auto broken = process.connection->flush())
                    died(process, update, *broken, true);
            checkRules(process, update, now);
            // Priority is adjusted only for a process that is ready and still connected.
            if (process.state == Process::State::ready && process.connection)
                process.priority.apply();
            // A process ended by the rules or found dead is forgotten; the
            // next program starts another.
            if (!process.connection && process.state == Process::State::dying)
                it = m_processes.erase(it);
            else
                ++it;
        }
        front.publish(updates);
        // Reaped as they end, never waited for: a killed process that cannot
        // get a core to die is reaped on a later turn.
        std::erase_if(m_dying, [](const std::unique_ptr<ChildProcess>& child) { return child->wait(0ms); });
    }
    // Stopping: every process is killed; none is waited for. What is not
    // reaped yet is left to end with this process (a child whose parent
    // exits is reaped by init).
    for (auto& [id, process] : m_processes) {
        HostUpdate ignored;
        endProcess(process, ignored, std::nullopt);
    }
    m_processes.clear();
    std::erase_if(m_dying, [](const std::unique_ptr<ChildProcess>& child) { return child->wait(0ms); });
    // Children not yet reaped are handed to a detached thread that destroys them, so whatever
    // their destructors do happens off this thread.
    if (!m_dying.empty())
        std::thread([dying = std::move(m_dying)]() mutable { dying.clear(); }).detach();
}

}  // namespace kel::shaders
