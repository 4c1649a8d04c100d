#pragma once

#include "shaders/host/ShaderFrameHosting.h"
#include "shaders/host/ShaderHostPriority.h"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kel::shaders {

class ShaderHostBack;
class ShaderHostFront;

// Draws every shader source's frames in a process of its own (the helper
// program "kelvarin-shader-host"), so that no shader can hold the
// render thread: a source's channel queues programs and frame requests for
// its host and collects the frames it draws into shared memory; the engine
// shows the newest one and never waits. One host per channel, started with
// its first program and again with the first program after it was ended.
// A host draws the frames asked of it back to back, up to
// ShaderFrameChannel::kFramesAhead ahead of the one shown.
//
// Hosts are judged by their own work (ShaderHostJudge), never by how long
// they waited for a core: one is ended with SIGKILL when a frame costs half
// a second of work and is not done within a second, when its frames cost
// more than one and a half times the frame budget on average over two
// seconds, or when it owes an answer, has no runnable thread and runs
// nothing for three seconds. A host that dies, or sends what it was not
// asked for, is ended and reported the same way; nothing else is affected.
// A host that owes something and hardly gets a core (other programs keep
// every core busy) is never ended for it: its channel is told once that it
// is waiting, and once that it draws again. How hosts share the cores is
// ShaderHostPriority's.
//
// Threads: open() and the channels' calls on any thread, as
// ShaderFrameChannel says; they only queue work and take what is done under
// a short lock (ShaderHostFront). The hosts' sockets, starts and rules are
// served on one thread "kel.shader.host", started with the service, which
// reads and decodes outside that lock (ShaderHostBack). shutdown() (idempotent; the destructor calls
// it) ends every host without waiting for its frame or its end. One per
// process, owned by the composition root (tools and tests make their own).
class ShaderHostService final : public ShaderFrameHosting {
public:
    struct Options {
        // Empty: "kelvarin-shader-host" beside the running executable.
        std::filesystem::path helperPath;
        // Passed after "--parent PID --nice N" (for test helpers).
        std::vector<std::string> helperArguments;
        // The work a host may spend on starting (loading the renderer and
        // making its context); waiting for a core does not count.
        std::chrono::milliseconds startDeadline{10000};
        ShaderHostPriorityPolicy priority;
        // The renderer's threads in each host (LP_NUM_THREADS); 0: its own
        // choice (the cores).
        int rasteriserThreads = 0;
    };

    // One host ended by the rules or found dead, for the benchmark.
    struct Stop {
        pid_t pid = 0;
        std::string message;
        // From the start of the work that was judged (the first slow frame,
        // the hung one, the last sign of life) to the kill; 0 for a host
        // that died by itself.
        std::chrono::milliseconds lateFor{0};
    };

    static constexpr const char* kHelperName = "kelvarin-shader-host";
    static constexpr const char* kHungMessage =
        "The shader was stopped so that the output keeps running: a frame took longer than 1 second to draw. "
        "Simplify it or lower its inputs, then load, save, stage or select it again.";
    static constexpr const char* kSlowMessage =
        "The shader was stopped so that the output keeps running: its frames took longer than 375 ms to draw for "
        "2 seconds. Simplify it or lower its inputs, then load, save, stage or select it again.";
    static constexpr const char* kStalledMessage =
        "The shader stopped answering: its drawing process made no progress for 3 seconds. Load, save, stage or "
        "select it again.";
    // Notices: the host is starved, and draws again.
    static constexpr const char* kWaitingMessage =
        "The shader is waiting for the processor: other programs are keeping every core busy.";
    static constexpr const char* kDrawingAgainMessage = "The shader is drawing again.";

    static std::shared_ptr<ShaderHostService> create(Options options);
    ~ShaderHostService() override;
    ShaderHostService(const ShaderHostService&) = delete;
    ShaderHostService& operator=(const ShaderHostService&) = delete;

    std::shared_ptr<ShaderFrameChannel> open() override;
    void shutdown();

    // For tests and the benchmark: the hosts running now, and the hosts
    // ended by the rules or found dead, oldest first.
    std::vector<pid_t> hostProcessIds() const;
    std::vector<Stop> stops() const;

private:
    class Channel;
    explicit ShaderHostService(Options options);
    std::shared_ptr<ShaderHostFront> m_front;
    std::unique_ptr<ShaderHostBack> m_back;
    std::thread m_thread;
};

}  // namespace kel::shaders
