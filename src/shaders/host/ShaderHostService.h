#pragma once

#include "shaders/host/ShaderFrameHosting.h"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kel::shaders {

// Draws every shader source's frames in a process of its own (the helper
// program "kelvarin-shader-host"), so that no shader can hold the
// render thread: a source's channel queues programs and frame requests for
// its host and collects the frames it draws into shared memory; the engine
// shows the newest one and never waits. One host per channel, started with
// its first program and again with the first program after it was ended.
//
// A host is ended with SIGKILL when a frame is not back within a second of
// being asked for, or when its frames keep taking longer than the frame
// budget for two seconds. Waiting does not count as drawing: a hung frame
// must also have cost kHungFrameWork of CPU time, and a slow one the budget
// of CPU time, so a machine so busy that the hosts, in the idle scheduling
// class, hardly run ends no cheap shader that merely waited for a core.
// A host that dies is reported the same way; nothing else is affected.
//
// Threads: open() and the channels' calls on any thread, as
// ShaderFrameChannel says; the hosts' sockets, starts and timing rules on
// one thread "kel.shader.host", started with the service. shutdown()
// (idempotent; the destructor calls it) ends every host without waiting for
// its frame. One per process, owned by the composition root (tools and
// tests make their own).
class ShaderHostService final : public ShaderFrameHosting {
public:
    struct Options {
        // Empty: "kelvarin-shader-host" beside the running executable.
        std::filesystem::path helperPath;
        // Passed after "--parent PID --host" (for test helpers).
        std::vector<std::string> helperArguments;
        std::chrono::milliseconds startDeadline{10000};
    };

    // One host ended by the rules or found dead, for the benchmark.
    struct Stop {
        pid_t pid = 0;
        std::string message;
        // From the start of the first frame that was late (or the request
        // of the hung one) to the kill; 0 for a host that died by itself.
        std::chrono::milliseconds lateFor{0};
    };

    static constexpr const char* kHelperName = "kelvarin-shader-host";
    static constexpr std::chrono::seconds kHungFrameLimit{1};
    static constexpr std::chrono::milliseconds kHungFrameWork{100};
    static constexpr std::chrono::seconds kBuildLimit{10};
    static constexpr const char* kHungMessage =
        "The shader was stopped so that the output keeps running: a frame took longer than 1 second to draw. "
        "Simplify it or lower its inputs, then load, save, stage or select it again.";
    static constexpr const char* kSlowMessage =
        "The shader was stopped so that the output keeps running: its frames took longer than 250 ms to draw for "
        "2 seconds. Simplify it or lower its inputs, then load, save, stage or select it again.";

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
    class Core;
    class Channel;
    explicit ShaderHostService(Options options);
    std::shared_ptr<Core> m_core;
};

}  // namespace kel::shaders
