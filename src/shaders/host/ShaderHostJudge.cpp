#include "shaders/host/ShaderHostJudge.h"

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
    , m_framesSince(now)
    , m_lastReading(now)
    , m_lastSignOfLife(now)
{
    m_owed.push_back({Owed::greeting, now});
}

void ShaderHostJudge::owe(Owed what, Clock::time_point now)
{
    if (m_owed.empty()) {
        m_headStarted = now;
        m_headWork = 0ns;
        // Idle until now: the stall clock starts with the work, and the next
        // reading only sets the baseline (the idle time is nobody's work).
        m_lastSignOfLife = now;
        m_lastWork.reset();
        m_demand.clear();
    }
    m_owed.push_back({what, now});
}

std::optional<ShaderHostJudge::Answer> ShaderHostJudge::answer(Clock::time_point now)
{
    if (m_owed.empty())
        return std::nullopt;
    const Item item = m_owed.front();
    m_owed.pop_front();
    Answer answered{item.what, m_headWork, now - m_headStarted};
    if (item.what == Owed::frame) {
        m_frames.push_back({m_headStarted, now, m_headWork, m_programsFirstFrame});
        if (now - m_headStarted >= kStarvedAfter)
            m_promptSince.reset();
        else if (!m_promptSince)
            m_promptSince = now;
        m_programsFirstFrame = false;
    } else if (item.what == Owed::build) {
        m_framesSince = now;  // a new program is judged on its own frames
        m_programsFirstFrame = true;
    }
    m_headStarted = now;
    m_headWork = 0ns;
    m_lastSignOfLife = now;
    // Only the slow window's frames are kept.
    while (!m_frames.empty() && m_frames.front().done < now - kSlowWindow)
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
        const auto ran = std::max(work.ran - m_lastWork->ran, 0ns);
        if (!m_owed.empty()) {
            m_headWork += std::max(work.own - m_lastWork->own, 0ns);
            m_demand.push_back({now, ran, std::max(work.asked - m_lastWork->asked, 0ns)});
            while (m_demand.front().at < now - kStarvedWindow)
                m_demand.pop_front();
        }
        // Running, or runnable and waiting for a core, is life; a stopped,
        // traced or blocked host does neither.
        if (ran > 0ns || work.runnable > 0)
            m_lastSignOfLife = now;
    }
    m_lastWork = work;
    m_lastReading = now;
}

std::optional<ShaderHostJudge::Notice> ShaderHostJudge::notice(Clock::time_point now)
{
    if (m_saidWaiting) {
        if (!m_owed.empty() && now - m_headStarted >= kStarvedAfter)
            m_promptSince.reset();
        if (!m_promptSince || now - *m_promptSince < kStarvedWindow)
            return std::nullopt;
        m_saidWaiting = false;
        return Notice::drawingAgain;
    }
    if (m_owed.empty() || now - m_headStarted < kStarvedAfter || m_demand.empty() ||
        now - m_demand.front().at < std::chrono::milliseconds(kStarvedWindow) * 9 / 10)
        return std::nullopt;
    std::chrono::nanoseconds ran{0};
    std::chrono::nanoseconds asked{0};
    for (const Demand& demand : m_demand) {
        ran += demand.ran;
        asked += demand.asked;
    }
    // A host that hardly asks for a core (blocked, stopped) is not starved:
    // the stall rule speaks for it.
    if (asked < kStarvedWindow / 2 || static_cast<double>(ran.count()) >= kStarvedShare * static_cast<double>(asked.count()))
        return std::nullopt;
    m_saidWaiting = true;
    m_promptSince.reset();
    return Notice::waiting;
}

std::optional<ShaderHostJudge::Verdict> ShaderHostJudge::judge(Clock::time_point now) const
{
    if (m_owed.empty())
        return std::nullopt;
    if (now - m_lastSignOfLife >= kStallLimit)
        return Verdict{Verdict::Kind::stalled, millis(now - m_lastSignOfLife)};
    switch (m_owed.front().what) {
    case Owed::greeting:
        if (m_headWork >= m_startLimit)
            return Verdict{Verdict::Kind::startTooLong, millis(now - m_headStarted)};
        return std::nullopt;
    case Owed::build:
        if (m_headWork >= kBuildLimit)
            return Verdict{Verdict::Kind::buildTooLong, millis(now - m_headStarted)};
        return std::nullopt;
    case Owed::frame:
        break;
    }
    // A program's first frame carries its compile (the renderer compiles at
    // the first draw), which on a busy machine or in a sanitizer build can
    // cost more than any frame; the slow rule still ends a runaway there.
    if (now - m_headStarted >= kHungFrameLimit && m_headWork >= kHungFrameWork && !m_programsFirstFrame)
        return Verdict{Verdict::Kind::hung, millis(now - m_headStarted)};
    // The slow rule: the frames of this program done within the window, and
    // the one being drawn once it is over the budget.
    std::chrono::nanoseconds work{0};
    std::size_t frames = 0;
    std::optional<Clock::time_point> firstSlow;
    const auto count = [&](Clock::time_point started, std::chrono::nanoseconds cost) {
        work += cost;
        ++frames;
        if (cost > kSlowFrameWork && (!firstSlow || started < *firstSlow))
            firstSlow = started;
    };
    // A first frame, once done, is no measure of the program's frames: its
    // compile is behind it.
    for (const DoneFrame& frame : m_frames)
        if (frame.done >= now - kSlowWindow && frame.started >= m_framesSince && !frame.carriedCompile)
            count(frame.started, frame.work);
    if (m_headWork > kSlowFrameWork)
        count(m_headStarted, m_headWork);
    if (!firstSlow || now - *firstSlow < kSlowWindow || work < kSlowWindow / 2 || work / frames <= kSlowFrameWork)
        return std::nullopt;
    return Verdict{Verdict::Kind::slow, millis(now - *firstSlow)};
}

}  // namespace kel::shaders
