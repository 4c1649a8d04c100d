#pragma once

#include "platform/Observable.h"

#include <functional>
#include <string>
#include <vector>

namespace kel::app {
class ServerCore;
}

namespace kel::tools {

// Prints a line whenever an NDI or OMT output switch changes ("NDI output:
// off") or its status message changes ("NDI output status: <text>"; "none"
// once cleared). Main thread; the core outlives it.
class StreamOutputPrinter {
public:
    StreamOutputPrinter(app::ServerCore& core, std::function<void(const std::string&)> print);

private:
    std::function<void(const std::string&)> m_print;
    std::vector<Subscription> m_subscriptions;
};

// "NDI output: on" and, while there is one, "NDI output status: <text>"; OMT
// alike. For the report.
std::string streamOutputReport(app::ServerCore& core);

}  // namespace kel::tools
