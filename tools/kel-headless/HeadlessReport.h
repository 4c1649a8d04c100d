#pragma once

#include "platform/Observable.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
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

// The value table, the newest snapshot, the engine's newest performance
// update (none before its first frame), the universe diagnostics and the
// socket statistics.
std::string fullReport(app::ServerCore& core, const std::optional<rendering::RenderPerformanceSnapshot>& performance);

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
