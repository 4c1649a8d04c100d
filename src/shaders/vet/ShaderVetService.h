#pragma once

#include "platform/SerialQueue.h"
#include "shaders/render/ShaderFrameBudget.h"
#include "shaders/vet/ShaderVetting.h"
#include "shaders/vet/VetRequestQueue.h"
#include "shaders/vet/VetVerdictCache.h"

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kel {
class ChildProcess;
}

namespace kel::shaders {

// Checks every new shader program in the helper process
// "kelvarin-shader-vet" under a deadline, so that a program that loops
// forever, crashes the driver or would take longer than the frame budget at
// canvas size never reaches a shader host: the helper draws it with the
// source's input values at two small sizes of the canvas's shape, at time 0
// and one second later, and the cost is projected to the canvas
// (VetFrameCost). Also draws shader thumbnails there. One per process, owned
// by the composition root (tools make their own).
//
// Threads: request() and renderFrames() on any thread; the helper is driven
// by one serial queue "kel.shader.vet", started at the first request and
// kept for the run. Each distinct subject (text, input values, canvas size)
// is vetted once per run (a cache of verdicts); thumbnails have verdicts of
// their own, which never stand in for a vet; "unavailable" refusals (no helper) are never cached, so a later
// request tries again. shutdown() (idempotent, never on "kel.shader.vet")
// resolves everything still waiting and reaps the helper.
class ShaderVetService final : public ShaderVetting {
public:
    struct Options {
        // Empty: "kelvarin-shader-vet" beside the running executable.
        std::filesystem::path helperPath;
        // Passed after "--parent PID" (for test helpers).
        std::vector<std::string> helperArguments;
        std::chrono::milliseconds deadline{3000};
        std::chrono::milliseconds startDeadline{10000};
        // After a failed start, the next start is tried no sooner.
        std::chrono::milliseconds restartInterval{5000};
        std::size_t cacheEntries = 512;
        std::size_t cacheBytes = 32u * 1024 * 1024;
        // The longest one canvas frame may take in a shader host.
        std::chrono::milliseconds frameBudget = kShaderFrameBudget;
        // Rasteriser threads of a shader host's renderer; 0: this
        // process's (VetFrameCost::renderParallelism).
        int parallelism = 0;
    };

    struct Statistics {
        std::uint64_t helperStarts = 0;
        std::uint64_t requestsServed = 0;  // replies the helper gave
        std::uint64_t cacheHits = 0;
        bool inFlight = false;  // a request is written and its reply awaited
    };

    static constexpr const char* kHelperName = "kelvarin-shader-vet";
    // The deadline ran out while the helper drew the program, and while it
    // was still building it (compiling, linking, making the renderer's code).
    static constexpr const char* kTimeoutMessage =
        "The shader did not finish a test frame within 3 seconds; it may loop forever.";
    static constexpr const char* kBuildTimeoutMessage = "The shader did not compile within 3 seconds; simplify it.";
    static constexpr const char* kCrashMessage = "The renderer stopped while drawing a test frame of this shader.";
    static constexpr const char* kQuittingMessage =
        "Shaders cannot be checked before use: the application is quitting.";
    static constexpr const char* kTooLargeMessage = "The shader is too large to be checked before use.";

    static std::shared_ptr<ShaderVetService> create(Options options);
    ~ShaderVetService() override;
    ShaderVetService(const ShaderVetService&) = delete;
    ShaderVetService& operator=(const ShaderVetService&) = delete;

    std::shared_ptr<VetTicket> request(const VetSubject& subject) override;
    // Draws the request's frames in the helper and blocks until it answered
    // (or the deadline passed): for thumbnails, on library workers. A request
    // refused before (same text, values and size) gets that refusal at once.
    HelperRenderResult renderFrames(const HelperRenderRequest& request);
    void shutdown();

    // For tests and the benchmark.
    pid_t helperProcessId() const { return m_helperPid.load(); }
    Statistics statistics() const;

    // The cache key of a vet: everything that changes its verdict.
    static std::string keyOf(const VetSubject& subject);
    // The cache key of a thumbnail render; never equal to a vet's.
    static std::string keyOf(const HelperRenderRequest& thumbnail);

private:
    struct Outcome {
        VetVerdict verdict;
        bool cacheable = true;
        std::optional<std::vector<std::uint8_t>> pixels;
        std::vector<std::uint32_t> probeMicros;
    };
    struct Unavailable {
        std::string message;
        std::chrono::steady_clock::time_point since;
    };

    explicit ShaderVetService(Options options);
    void runNext();
    Outcome execute(HelperRenderRequest request);
    // Starts the helper unless one runs; the refusal text when none can.
    std::optional<std::string> ensureHelper();
    std::optional<std::string> startHelper();
    void dropHelper(const std::string& why);
    // A drawn vet refused when its canvas frame projects over the budget.
    void judgeCost(const VetRequestQueue::Entry& entry, Outcome& outcome) const;
    void finish(VetRequestQueue::Entry entry, const Outcome& outcome);
    void logOnce(const std::string& message);

    const Options m_options;
    const int m_parallelism;
    std::filesystem::path m_helperPath;
    int m_stopEvent = -1;  // eventfd: a task blocked in poll returns at once on shutdown

    mutable std::mutex m_mutex;  // guards the fields down to m_statistics
    bool m_stopped = false;
    VetRequestQueue m_queue;
    VetVerdictCache m_cache;
    std::optional<VetRequestQueue::Entry> m_current;
    Statistics m_statistics;
    std::set<std::string> m_loggedCauses;

    // The vet thread's own; shutdown() touches them only after the queue
    // has stopped.
    std::unique_ptr<ChildProcess> m_helper;
    std::vector<std::uint8_t> m_readBuffer;
    std::optional<Unavailable> m_unavailable;
    std::uint64_t m_nextId = 0;
    std::atomic<pid_t> m_helperPid{0};

    SerialQueue m_serial{"kel.shader.vet"};
};

}  // namespace kel::shaders
