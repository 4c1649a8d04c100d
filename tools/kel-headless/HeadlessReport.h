#pragma once

#include "platform/Observable.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kel::app {
class ServerCore;
}
namespace kel::control {
class AppState;
}
namespace kel::rendering {
struct RenderPerformanceSnapshot;
}

namespace kel::tools {

// The 17 master and 4 × 20 layer values the central state holds, one line
// per set.
std::string valueTable(control::AppState& state);

// Frames the engine delivered between two readings, counted one by one (the
// performance update's figures are smoothed, and none comes while no frame
// completes, so only a count shows a stall as 0), and the longest time
// without a new frame.
struct DeliveredFrames {
    std::uint64_t frames = 0;
    double seconds = 0;
    double longestGapSeconds = 0;
};

// Reads a running frame count (callable from any thread, without waiting)
// and gives what it gained since the previous reading (or since
// construction). A thread of its own samples the count every 2 ms for the
// longest gap: the time between the samples that saw it grow, so up to a
// sampling interval too long, never too short; a stall still going on counts
// up to the reading. Sampled apart from the main thread, which writes PNGs
// and would stretch the gaps it saw. read() on one thread at a time.
class DeliveredFrameCounter {
public:
    explicit DeliveredFrameCounter(std::function<std::uint64_t()> count);
    ~DeliveredFrameCounter();  // stops and joins the sampler
    DeliveredFrames read();

private:
    using Clock = std::chrono::steady_clock;
    void sample();

    std::function<std::uint64_t()> m_count;
    std::uint64_t m_lastCount = 0;  // read() only
    Clock::time_point m_lastTime;   // read() only
    std::mutex m_mutex;             // guards the three below
    std::uint64_t m_sampledCount = 0;
    Clock::time_point m_lastGrowth;  // the sample that last saw the count grow
    Clock::duration m_longestGap{};
    std::jthread m_sampler;  // last: it stops before the rest goes
};

// The value table, the newest snapshot, the engine's newest performance
// update (none before its first frame) with the frames delivered since the
// last report, the universe diagnostics and the socket statistics.
std::string fullReport(app::ServerCore& core, const std::optional<rendering::RenderPerformanceSnapshot>& performance,
                       const DeliveredFrames& delivered);

// Prints a line for every change of a value the central state holds, from
// its control models: "3.217  l1.intensity 0 -> 200". Main thread.
class ValueChangePrinter {
public:
    ValueChangePrinter(control::AppState& state, std::function<void(const std::string&)> print);

    // The time stamp of its lines, for other lines in the same form.
    double secondsSinceStart() const;

private:

    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
    std::function<void(const std::string&)> m_print;
    std::vector<Subscription> m_subscriptions;
};

}  // namespace kel::tools
