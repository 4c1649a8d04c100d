#include "shaders/host/ShaderHostJudge.h"

#include "shaders/render/ShaderFrameBudget.h"

#include <algorithm>

namespace kel::shaders {

namespace {

using namespace std::chrono_literals;

std::chrono::milliseconds millis(ShaderHostJudge::Clock::duration duration)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration);
}

}  // namespace

ShaderHostJudge::ShaderHostJudge(Clock::time_point now, std::chrono::nanoseconds startLimit)
    : m_startLimit(startLimit)
    , m_headStarted(now)
    , m_lastReading(now)
    , m_lastSignOfLife(now)
{
    m_owed.push_back({Owed::greeting, now});
}

void ShaderHostJudge::owe(Owed what, Clock::time_point now)
{
    if (m_owed.empty()) {
        m_headStarted = now;
        m_headStartedWork = m_workClock;
        // Idle until now: the stall clock starts with the work, and the next
        // reading only sets the baseline (the idle time is nobody's work).
        m_lastSignOfLife = now;
        m_lastWork.reset();
    }
    m_owed.push_back({what, now});
}

std::optional<ShaderHostJudge::Answer> ShaderHostJudge::answer(Clock::time_point now)
{
    if (m_owed.empty())
        return std::nullopt;
    const Item item = m_owed.front();
    m_owed.pop_front();
    Answer answered{item.what, m_workClock - m_headStartedWork, now - m_headStarted};
    if (item.what == Owed::frame)
        m_frames.push_back({m_headStartedWork, m_workClock, m_headStarted});
    else if (item.what == Owed::build)
        m_framesSince = m_workClock;  // a new program is judged on its own frames
    m_headStarted = now;
    m_headStartedWork = m_workClock;
    m_lastSignOfLife = now;
    // Only the slow window's frames are kept.
    while (!m_frames.empty() && m_frames.front().done < m_workClock - kSlowWindow)
        m_frames.pop_front();
    return answered;
}

bool ShaderHostJudge::owes(Owed what) const
{
    return std::any_of(m_owed.begin(), m_owed.end(), [what](const Item& item) { return item.what == what; });
}

void ShaderHostJudge::observe(const HostWork& work, Clock::time_point now)
{
    if (m_lastWork) {
        const auto interval = std::chrono::duration_cast<std::chrono::nanoseconds>(now - m_lastReading);
        if (!m_owed.empty())
            m_workClock += ownWork(*m_lastWork, work, interval);
        // Running, or ready to run and waiting for a core, is life; a
        // stopped or blocked host does neither.
        if (work.ran > m_lastWork->ran || work.waited > m_lastWork->waited)
            m_lastSignOfLife = now;
    }
    m_lastWork = work;
    m_lastReading = now;
}

std::optional<ShaderHostJudge::Verdict> ShaderHostJudge::judge(Clock::time_point now) const
{
    if (m_owed.empty())
        return std::nullopt;
    if (now - m_lastSignOfLife >= kStallLimit)
        return Verdict{Verdict::Kind::stalled, millis(now - m_lastSignOfLife)};
    const auto headWork = m_workClock - m_headStartedWork;
    switch (m_owed.front().what) {
    case Owed::greeting:
        if (headWork >= m_startLimit)
            return Verdict{Verdict::Kind::startTooLong, millis(now - m_headStarted)};
        return std::nullopt;
    case Owed::build:
        if (headWork >= kBuildLimit)
            return Verdict{Verdict::Kind::buildTooLong, millis(now - m_headStarted)};
        return std::nullopt;
    case Owed::frame:
        break;
    }
    if (headWork >= kHungFrameLimit)
        return Verdict{Verdict::Kind::hung, millis(now - m_headStarted)};
    // The slow rule, on the work clock: the frames done within the window
    // of this program, and the one being drawn once it is over the budget.
    const auto windowStart = std::max(m_workClock - kSlowWindow, m_framesSince);
    std::chrono::nanoseconds work{0};
    std::size_t frames = 0;
    std::optional<DoneFrame> firstSlow;
    const auto count = [&](const DoneFrame& frame) {
        work += frame.done - frame.started;
        ++frames;
        if (frame.done - frame.started > kShaderFrameBudget && !firstSlow)
            firstSlow = frame;
    };
    for (const DoneFrame& frame : m_frames)
        if (frame.done >= windowStart && frame.started >= m_framesSince)
            count(frame);
    if (headWork > kShaderFrameBudget)
        count({m_headStartedWork, m_workClock, m_headStarted});
    if (!firstSlow || work / frames <= kShaderFrameBudget || m_workClock - firstSlow->started < kSlowWindow)
        return std::nullopt;
    return Verdict{Verdict::Kind::slow, millis(now - firstSlow->startedAt)};
}

}  // namespace kel::shaders
