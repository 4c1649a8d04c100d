/*
 * Keeps, under one mutex, each channel's queued commands for the service thread and the events
 * that thread publishes back. Every command is tagged with the serial of the process it is for.
 * publish() applies an update only while the channel still runs that serial, so news from an ended
 * host is dropped. An eventfd wakes the service thread, which drains it, calls takeWork() and
 * later publish(). Hosts are killed from here at once through their pidfd, without waiting for the
 * service thread.
 */
#include "shaders/host/ShaderHostFront.h"

#include "platform/Log.h"

#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <utility>

namespace kel::shaders {

namespace {

// Signals through the pidfd with a raw syscall, so the signal reaches that very process even if
// its pid has been reused. A negative handle (none published yet) does nothing.
void killProcessNow(int processHandle)
{
    if (processHandle >= 0)
        ::syscall(SYS_pidfd_send_signal, processHandle, SIGKILL, nullptr, 0);
}

// Resets the handle to -1, so a second call does nothing.
void closeProcessHandle(int& processHandle)
{
    if (processHandle >= 0)
        ::close(processHandle);
    processHandle = -1;
}

}  // namespace

// The counter starts at zero. Non-blocking means drainWake() returns at once when nothing was
// written.
ShaderHostFront::ShaderHostFront()
    : m_wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

// stop() runs first so that every host is killed and the service thread woken while the eventfd is
// still open.
ShaderHostFront::~ShaderHostFront()
{
    stop();
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

// Kills and clears happen under the lock; the wake comes after it is released, and the service
// thread's next takeWork() then returns none.
bool ShaderHostFront::stop()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopped)
            return false;
        m_stopped = true;
        // Killed before the service thread is joined: nothing waits for a frame.
        for (auto& [id, channel] : m_channels) {
            killProcessNow(channel.processHandle);
            forgetProcess(channel);
        }
        // Later calls with these ids find no channel and return early; they are not added to
        // m_closed.
        m_channels.clear();
    }
    wake();
    return true;
}

// Wakes before a drain add up in the eventfd counter, so one read clears them all; a failed write
// is ignored.
void ShaderHostFront::wake()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto ignored = ::write(m_wakeFd, &one, sizeof one);
}

// Reading an eventfd takes the whole counter and resets it to zero; a read with nothing pending
// fails and is ignored.
void ShaderHostFront::drainWake()
{
    std::uint64_t drained = 0;
    [[maybe_unused]] const auto ignored = ::read(m_wakeFd, &drained, sizeof drained);
}

// Serial 0 means no process, so the next setProgram() starts a new one. Request ids, events and
// queued commands stay.
void ShaderHostFront::forgetProcess(Channel& channel)
{
    closeProcessHandle(channel.processHandle);
    channel.process = 0;
    channel.pid = 0;
    channel.hasProgram = false;
    channel.framesOwed = 0;
    channel.memory.reset();
}

// An id is handed out even after stop(), but then no channel exists and every call with it does
// nothing.
std::uint64_t ShaderHostFront::openChannel()
{
    std::lock_guard lock(m_mutex);
    const std::uint64_t id = m_nextChannel++;
    if (!m_stopped)
        m_channels[id];
    return id;
}

// The queued commands go with the erased entry, so the id is listed in m_closed for the service
// thread to end whatever process the channel had.
void ShaderHostFront::closeChannel(std::uint64_t id)
{
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_channels.find(id);
        if (found == m_channels.end())
            return;
        killProcessNow(found->second.processHandle);
        forgetProcess(found->second);
        m_channels.erase(found);
        m_closed.push_back(id);
    }
    wake();
}

void ShaderHostFront::setProgram(std::uint64_t id, const GlslProgram& program, std::uint64_t generation,
                                 bool keepPrevious)
{
    // The texts are copied before the lock.
    HostCommand::SendProgram message;
    message.program.generation = generation;
    message.program.keepPrevious = keepPrevious;
    // inputCount is clamped to 1..128 (0 becomes 1, 200 becomes 128), and both line numbers are
    // raised to at least 1.
    message.program.inputCount = static_cast<std::uint32_t>(std::clamp(program.inputCount, 1, 128));
    message.program.firstShaderLine = static_cast<std::uint32_t>(std::max(program.lineMap.firstShaderLine, 1));
    message.program.firstHostLine = static_cast<std::uint32_t>(std::max(program.lineMap.firstHostLine, 1));
    message.program.vertexSource = program.vertexSource;
    message.program.fragmentSource = program.fragmentSource;
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_channels.find(id);
        if (found == m_channels.end())
            return;
        Channel& channel = found->second;
        if (channel.process == 0) {
            // A new process: it has no program to keep, and what the last
            // one was asked is gone with it.
            channel.process = m_nextProcess++;
            // On a channel's first program both StartHost and SendProgram are queued under the new
            // serial, in that order.
            channel.commands.push_back({channel.process, HostCommand::StartHost{}});
            message.program.keepPrevious = false;
        }
        channel.hasProgram = true;
        channel.commands.push_back({channel.process, std::move(message)});
    }
    wake();
}

void ShaderHostFront::end(std::uint64_t id)
{
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_channels.find(id);
        // Does nothing when the channel has no process.
        if (found == m_channels.end() || found->second.process == 0)
            return;
        Channel& channel = found->second;
        killProcessNow(channel.processHandle);
        // EndHost lets the service thread drop its state for that serial. Events not yet taken are
        // cleared because they concern the ended host.
        channel.commands.push_back({channel.process, HostCommand::EndHost{}});
        channel.events.clear();
        forgetProcess(channel);
    }
    wake();
}

std::optional<std::uint64_t> ShaderHostFront::requestFrame(std::uint64_t id, ShaderHostFrameRequest request)
{
    std::uint64_t requestId = 0;
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_channels.find(id);
        if (found == m_channels.end())
            return std::nullopt;
        Channel& channel = found->second;
        // Refuses when there is no host, no program has been sent, or kFramesAhead frames are
        // already owed.
        if (channel.process == 0 || !channel.hasProgram || channel.framesOwed >= ShaderFrameChannel::kFramesAhead)
            return std::nullopt;
        // Four bytes a pixel, in 64 bits so large sizes do not wrap: 1920 x 1080 gives 8,294,400
        // bytes.
        const std::uint64_t bytes = std::uint64_t{request.width} * request.height * 4;
        if (!channel.memory || channel.memory->slotBytes() < bytes) {
            // Made anew only when a larger frame is asked for.
            auto memory = FrameMemory::create(bytes);
            if (!memory) {
                logger("ShaderHost")->error("No shared memory for a shader frame of {} x {}: {}", request.width,
                                            request.height, memory.error().message);
                return std::nullopt;
            }
            channel.memory = std::move(memory).value();
            // SendMemory is queued before the frame that uses it, so the host has the memory
            // first.
            channel.commands.push_back({channel.process, HostCommand::SendMemory{channel.memory}});
        }
        const auto slot = channel.memory->holdFreeSlot();
        if (!slot)
            return std::nullopt;  // every slot is still shown: asked again next tick
        HostCommand::SendFrame frame;
        frame.frame.id = requestId = channel.nextRequestId++;
        frame.frame.slot = *slot;
        frame.frame.width = request.width;
        frame.frame.height = request.height;
        frame.frame.uniforms = request.uniforms;
        frame.frame.inputs = std::move(request.inputs);
        // An empty input list is sent as one all-zero entry.
        if (frame.frame.inputs.empty())
            frame.frame.inputs.push_back({0, 0, 0, 0});
        frame.memory = channel.memory;
        channel.commands.push_back({channel.process, std::move(frame)});
        // The count falls only when publish() subtracts answered frames, or when the process is
        // forgotten.
        ++channel.framesOwed;
    }
    wake();
    return requestId;
}

std::vector<ShaderHostEvent> ShaderHostFront::takeEvents(std::uint64_t id)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_channels.find(id);
    if (found == m_channels.end())
        return {};
    // Hands over the events and leaves the list empty, so each event is taken once.
    return std::exchange(found->second.events, {});
}

std::vector<pid_t> ShaderHostFront::hostProcessIds() const
{
    std::lock_guard lock(m_mutex);
    std::vector<pid_t> pids;
    // A pid shows only once the service thread has published it for the current process.
    for (const auto& [id, channel] : m_channels)
        if (channel.pid > 0)
            pids.push_back(channel.pid);
    return pids;
}

std::vector<ShaderHostService::Stop> ShaderHostFront::stops() const
{
    std::lock_guard lock(m_mutex);
    // A copy of every stop recorded so far; nothing here clears the list.
    return m_stops;
}

std::optional<ShaderHostFront::Work> ShaderHostFront::takeWork()
{
    std::lock_guard lock(m_mutex);
    if (m_stopped)
        return std::nullopt;
    Work work;
    // Channels come in ascending id order, each with its commands in the order queued, and every
    // queue is left empty.
    for (auto& [id, channel] : m_channels)
        if (!channel.commands.empty())
            work.commands.emplace_back(id, std::exchange(channel.commands, {}));
    work.closed = std::exchange(m_closed, {});
    return work;
}

bool ShaderHostFront::endedHere(std::uint64_t channel, std::uint64_t process) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_channels.find(channel);
    // True when the channel is gone or now runs a different serial.
    return found == m_channels.end() || found->second.process != process;
}

void ShaderHostFront::publish(std::map<std::uint64_t, HostUpdate>& updates)
{
    std::lock_guard lock(m_mutex);
    for (auto& [id, update] : updates) {
        const auto found = m_channels.find(id);
        // A stale update's pidfd is closed because nobody else would, and its events are dropped.
        if (found == m_channels.end() || found->second.process != update.process) {
            closeProcessHandle(update.processHandle);
            continue;  // the channel went on to another process, or is gone
        }
        Channel& channel = found->second;
        // A handle or pid in the update means the service thread started the process; any old
        // handle is closed first.
        if (update.processHandle >= 0 || update.pid > 0) {
            closeProcessHandle(channel.processHandle);
            channel.processHandle = std::exchange(update.processHandle, -1);
            channel.pid = update.pid;
        }
        // Floored at zero: 2 owed and 3 answered gives 0.
        channel.framesOwed = std::max(channel.framesOwed - update.framesAnswered, 0);
        std::move(update.events.begin(), update.events.end(), std::back_inserter(channel.events));
        // A stop is recorded with the pid before forgetProcess() clears it, and the channel gets a
        // stopped event.
        if (update.stoppedWith) {
            m_stops.push_back({channel.pid, *update.stoppedWith, update.lateFor});
            channel.events.push_back({ShaderHostEvent::Kind::stopped, 0, 0, false, *update.stoppedWith, nullptr});
            forgetProcess(channel);
        }
    }
}

}  // namespace kel::shaders
