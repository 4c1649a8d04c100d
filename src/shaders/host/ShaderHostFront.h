#pragma once

#include "shaders/host/FrameMemory.h"
#include "shaders/host/ShaderFrameHosting.h"
#include "shaders/host/ShaderHostProtocol.h"
#include "shaders/host/ShaderHostService.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kel::shaders {

// What a channel asks of its host, queued for the service thread. Each names
// the process it is for (its serial), so that what was asked of an ended
// process never reaches the next.
struct HostCommand {
    struct StartHost {};
    struct SendProgram {
        ShaderHostProtocol::Program program;
    };
    struct SendMemory {
        std::shared_ptr<FrameMemory> memory;
    };
    struct SendFrame {
        ShaderHostProtocol::Frame frame;
        std::shared_ptr<FrameMemory> memory;
    };
    struct EndHost {};

    std::uint64_t process = 0;
    std::variant<StartHost, SendProgram, SendMemory, SendFrame, EndHost> what;
};

// What the service thread learnt of one process, published to its channel
// if that process still serves it.
struct HostUpdate {
    std::uint64_t process = 0;
    std::vector<ShaderHostEvent> events;
    int framesAnswered = 0;
    std::optional<std::string> stoppedWith;
    std::chrono::milliseconds lateFor{0};
    int processHandle = -1;  // a new process's pidfd (owned)
    pid_t pid = 0;
};

// The shader host service as the channels see it: each channel's queue of
// commands for its host, and what the host answered until the channel takes
// it. Every call takes one short lock and does no I/O; the commands are
// handed to the service thread (ShaderHostBack), which publishes what it
// learnt. A channel's process can be killed from here at once (its pidfd),
// so that ending a host never waits for the service thread.
class ShaderHostFront {
public:
    ShaderHostFront();
    ~ShaderHostFront();
    ShaderHostFront(const ShaderHostFront&) = delete;
    ShaderHostFront& operator=(const ShaderHostFront&) = delete;

    // The channels' calls (ShaderFrameChannel's, by channel id).
    std::uint64_t openChannel();
    void closeChannel(std::uint64_t id);
    void setProgram(std::uint64_t id, const GlslProgram& program, std::uint64_t generation, bool keepPrevious);
    void end(std::uint64_t id);
    std::optional<std::uint64_t> requestFrame(std::uint64_t id, ShaderHostFrameRequest request);
    std::vector<ShaderHostEvent> takeEvents(std::uint64_t id);

    std::vector<pid_t> hostProcessIds() const;
    std::vector<ShaderHostService::Stop> stops() const;

    // Kills every process and stops taking commands; false when it was
    // stopped already.
    bool stop();

    // The service thread's side. Readable when there are commands to take.
    int wakeFd() const { return m_wakeFd; }
    void drainWake();
    struct Work {
        std::vector<std::pair<std::uint64_t, std::vector<HostCommand>>> commands;  // by channel, in order
        std::vector<std::uint64_t> closed;  // channels gone, whose processes are to end
    };
    // None once stopped.
    std::optional<Work> takeWork();
    void publish(std::map<std::uint64_t, HostUpdate>& updates);
    // Whether the channel no longer runs that process because this side
    // ended it (its source ended it, the channel closed, the service
    // stopped). Such a process is killed here at once, before the service
    // thread takes the command, which may find it dead first: a death this
    // side caused is no fault to report.
    bool endedHere(std::uint64_t channel, std::uint64_t process) const;

private:
    // A channel and the process serving it, as the channels see them.
    struct Channel {
        std::uint64_t process = 0;  // the serial of the process serving it; 0: none
        bool hasProgram = false;    // a program was sent to that process
        int framesOwed = 0;         // frames asked and not yet answered
        std::shared_ptr<FrameMemory> memory;
        std::uint64_t nextRequestId = 1;
        std::vector<ShaderHostEvent> events;
        std::vector<HostCommand> commands;
        int processHandle = -1;  // a pidfd of the process, to end it at once
        pid_t pid = 0;
    };

    void wake();
    // Forgets the channel's process (under m_mutex).
    static void forgetProcess(Channel& channel);

    int m_wakeFd = -1;
    mutable std::mutex m_mutex;  // guards everything below; held briefly, never for I/O
    bool m_stopped = false;
    std::uint64_t m_nextChannel = 1;
    std::uint64_t m_nextProcess = 1;
    std::map<std::uint64_t, Channel> m_channels;
    std::vector<std::uint64_t> m_closed;
    std::vector<ShaderHostService::Stop> m_stops;
};

}  // namespace kel::shaders
