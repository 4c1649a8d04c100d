#pragma once

#include <spdlog/sinks/dist_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <string>
#include <string_view>

namespace kel {

// The logger of one category, made on first use and shared afterwards.
// Every logger writes through one distributing sink to stderr with the
// pattern "[time] [level] [Kelvarin/<category>] text"; the uncategorised
// logger (empty category) is named "Kelvarin". The text is printed through
// printable(), so a file name with a line break cannot split a log line or
// forge one. Thread-safe.
std::shared_ptr<spdlog::logger> logger(std::string_view category = {});

// `text` with its control characters (below 0x20, and 0x7f) escaped: "\n",
// "\r", "\t", the rest as "\xHH"; a backslash becomes "\\", so a printed
// "\n" is always an escaped line break and never the two characters. Everything
// else, other bytes of UTF-8 included, is kept as it is.
std::string printable(std::string_view text);

// The sink every logger writes to. LogCapture hooks into it; nothing else
// should need it.
std::shared_ptr<spdlog::sinks::dist_sink_mt> logDistributionSink();

}  // namespace kel
