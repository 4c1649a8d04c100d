/*
 * Captures log records in memory by attaching a private spdlog sink to the shared distribution
 * sink from construction until destruction. Queries copy the recorded lines under the sink's mutex
 * and then filter that copy.
 */
#include "platform/LogCapture.h"

#include "platform/Log.h"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>

#include <mutex>

namespace kel {

class LogCapture::Sink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<Line> snapshot()
    {
        std::lock_guard lock(mutex_);
        return m_lines;
    }
    void reset()
    {
        std::lock_guard lock(mutex_);
        m_lines.clear();
    }

protected:
    // base_sink calls this with mutex_ already held, so the push needs no lock of its own. The
    // logger name and payload are copied into owned strings because the message only lends views
    // for the duration of the call.
    void sink_it_(const spdlog::details::log_msg& msg) override
    {
        m_lines.push_back({msg.level, std::string(msg.logger_name.data(), msg.logger_name.size()),
                           std::string(msg.payload.data(), msg.payload.size())});
    }
    void flush_() override {}

private:
    std::vector<Line> m_lines;
};

LogCapture::LogCapture()
    : m_sink(std::make_shared<Sink>())
{
    logDistributionSink()->add_sink(m_sink);
}

LogCapture::~LogCapture()
{
    logDistributionSink()->remove_sink(m_sink);
}

std::vector<LogCapture::Line> LogCapture::lines() const
{
    return m_sink->snapshot();
}

std::vector<LogCapture::Line> LogCapture::linesAtLeast(spdlog::level::level_enum level) const
{
    std::vector<Line> result;
    // Filtering runs over a snapshot, so the lock is not held while comparing, and lines logged
    // meanwhile are not included.
    for (auto& line : m_sink->snapshot())
        if (line.level >= level)
            result.push_back(line);
    return result;
}

std::vector<LogCapture::Line> LogCapture::linesOf(const std::string& category) const
{
    std::vector<Line> result;
    for (auto& line : m_sink->snapshot())
        if (line.category == category)
            result.push_back(line);
    return result;
}

void LogCapture::clear()
{
    m_sink->reset();
}

}  // namespace kel
