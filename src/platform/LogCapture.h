#pragma once

#include <spdlog/common.h>

#include <memory>
#include <string>
#include <vector>

namespace kel {

// Collects every log line written while it lives, from any logger (also
// those made after it), for tests that assert on what was logged.
class LogCapture {
public:
    struct Line {
        spdlog::level::level_enum level;
        std::string category;  // "Kelvarin" for the uncategorised logger
        std::string text;
    };

    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Line> lines() const;
    // Lines of at least `level`, or of exactly one category when given.
    std::vector<Line> linesAtLeast(spdlog::level::level_enum level) const;
    std::vector<Line> linesOf(const std::string& category) const;
    void clear();

private:
    class Sink;
    std::shared_ptr<Sink> m_sink;
};

}  // namespace kel
