#pragma once

#include "platform/Observable.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace kel::app {
class ServerCore;
}

namespace kel::tools {

// Prints a line whenever an NDI or OMT output switch changes ("4.021  NDI
// output: off") or its status message changes ("4.020  NDI output status:
// <text>"), in the form of the value lines. Main thread; the core outlives it.
class StreamOutputPrinter {
public:
    StreamOutputPrinter(app::ServerCore& core, std::function<void(const std::string&)> print);

private:
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
    std::function<void(const std::string&)> m_print;
    std::vector<Subscription> m_subscriptions;
};

// "NDI output: on" and, while there is one, "NDI output status: <text>"; OMT
// alike. For the report.
std::string streamOutputReport(app::ServerCore& core);

}  // namespace kel::tools
