#pragma once

#include <spdlog/sinks/dist_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <string_view>

namespace kel {

// The logger of one category, made on first use and shared afterwards.
// Every logger writes through one distributing sink to stderr with the
// pattern "[time] [level] [Kelvarin/<category>] text"; the uncategorised
// logger (empty category) is named "Kelvarin". Thread-safe.
std::shared_ptr<spdlog::logger> logger(std::string_view category = {});

// The sink every logger writes to. LogCapture hooks into it; nothing else
// should need it.
std::shared_ptr<spdlog::sinks::dist_sink_mt> logDistributionSink();

}  // namespace kel
