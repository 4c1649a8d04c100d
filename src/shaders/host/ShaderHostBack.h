#pragma once

#include "platform/ChildProcess.h"
#include "shaders/host/HostWorkMeter.h"
#include "shaders/host/ShaderHostConnection.h"
#include "shaders/host/ShaderHostFront.h"
#include "shaders/host/ShaderHostJudge.h"
#include "shaders/host/ShaderHostPriority.h"
#include "shaders/host/ShaderHostService.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kel::shaders {

// The shader host service's processes, owned by its thread: starts them,
// writes what the channels asked (taken from ShaderHostFront), reads and
// decodes what they answer, judges them (ShaderHostJudge) and publishes to
// the front what each channel is to learn. Nothing here is shared.
class ShaderHostBack {
public:
    explicit ShaderHostBack(const ShaderHostService::Options& options);
    ~ShaderHostBack();
    ShaderHostBack(const ShaderHostBack&) = delete;
    ShaderHostBack& operator=(const ShaderHostBack&) = delete;

    // The service thread: serves the front until it stops, then kills every
    // process without waiting for any.
    void run(ShaderHostFront& front);

private:
    // A frame the host was asked for, in the order asked.
    struct OwedFrame {
        std::uint64_t id = 0;
        std::uint32_t slot = 0;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::shared_ptr<FrameMemory> memory;
    };

    // One channel's process.
    struct Process {
        enum class State { starting, ready, dying };
        std::uint64_t channel = 0;
        std::uint64_t serial = 0;
        State state = State::starting;
        std::unique_ptr<ShaderHostConnection> connection;
        std::unique_ptr<HostWorkMeter> meter;
        std::optional<ShaderHostJudge> judge;
        ShaderHostPriority priority;
        std::deque<OwedFrame> frames;
        std::deque<std::uint64_t> builds;  // generations, in the order sent
        bool moreToRead = false;
        // While dying: since when, why, and whether it had greeted.
        std::chrono::steady_clock::time_point dyingSince;
        std::string dyingWhy;
        bool diedStarting = false;
    };

    void apply(std::uint64_t channel, HostCommand& command, HostUpdate& update);
    void startProcess(std::uint64_t channel, std::uint64_t serial, HostUpdate& update);
    void serve(Process& process, HostUpdate& update, std::chrono::steady_clock::time_point now);
    // Whether the reply was one the host owed; a host that answers what it
    // was not asked is ended.
    bool handleReply(Process& process, const ShaderHostProtocol::Reply& reply, HostUpdate& update,
                     std::chrono::steady_clock::time_point now);
    void checkRules(Process& process, HostUpdate& update, std::chrono::steady_clock::time_point now);
    // Tells the channel (and the log) what the judge has to say of the
    // host's share of the processor.
    void tellNotice(Process& process, HostUpdate& update, std::chrono::steady_clock::time_point now);
    // Ends the process at once. With a message its channel is told (and the
    // log); without, it was ended on purpose.
    void endProcess(Process& process, HostUpdate& update, const std::optional<std::string>& message,
                    std::chrono::milliseconds lateFor = std::chrono::milliseconds(0));
    // The connection broke. A host that closed it is ending: how it ended is
    // said once its status can be had without waiting; one that spoke
    // nonsense is ended at once.
    void died(Process& process, HostUpdate& update, const std::string& why, bool closed);
    void reportDeath(Process& process, HostUpdate& update, const std::string& cause, bool starting);
    // A process that the front killed before its command got here ends
    // without a word: its death is no fault. True when that was so.
    bool endedByFront(Process& process, HostUpdate& update);

    ShaderHostFront* m_front = nullptr;  // while run() runs
    const ShaderHostService::Options m_options;
    const std::filesystem::path m_helperPath;
    std::map<std::uint64_t, Process> m_processes;  // by channel
    // Killed processes until they are reaped; never waited for.
    std::vector<std::unique_ptr<ChildProcess>> m_dying;
};

}  // namespace kel::shaders
