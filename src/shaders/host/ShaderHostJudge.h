#pragma once

#include "shaders/host/HostWorkMeter.h"

#include <chrono>
#include <deque>
#include <optional>

namespace kel::shaders {

// Decides when a shader host is to be ended, by what its own work costs and
// never by how long it waited for a core. The host answers what it owes in
// the order it was sent: its greeting, then each build and each frame. The
// oldest thing owed is what it works on; the work it does meanwhile (see
// ownWork) is charged to it.
//
// - A greeting or a build that takes the start limit / kBuildLimit of work, and
//   a frame that takes kHungFrameLimit, are too long.
// - Frames whose mean work over the host's last kSlowWindow of work exceeds
//   the frame budget, from a frame over the budget that began that much work
//   ago, are too slow (a frame still being drawn counts once it is over the
//   budget): alternating dear and cheap frames are judged like a steady slow
//   shader, and a host that gets a core an eighth of the time is given eight
//   times as long.
// - A host that owes something and shows no sign of life for kStallLimit
//   (no answer, no running, no waiting for a core: stopped, traced, or
//   blocked in the driver) has stalled. On a GPU, a runaway draw ends so.
//
// Fed by the host service's thread; time is passed in, so it can be driven
// by hand.
class ShaderHostJudge {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::seconds kBuildLimit{10};
    static constexpr std::chrono::seconds kHungFrameLimit{1};
    static constexpr std::chrono::seconds kSlowWindow{2};
    static constexpr std::chrono::seconds kStallLimit{3};

    enum class Owed { greeting, build, frame };

    struct Verdict {
        enum class Kind { startTooLong, buildTooLong, hung, slow, stalled };
        Kind kind;
        // From the start of the work that was judged (the first slow frame
        // in the window) to now.
        std::chrono::milliseconds lateFor{0};
    };

    // The host was started at `now`; it owes its greeting.
    ShaderHostJudge(Clock::time_point now, std::chrono::nanoseconds startLimit);

    // Something was sent that the host will answer after all sent before.
    void owe(Owed what, Clock::time_point now);
    // The host answered the oldest thing owed; what it was (none: nothing
    // was owed, which is the host's fault) and, for a frame, its work.
    struct Answer {
        Owed what;
        std::chrono::nanoseconds work{0};
        Clock::duration wall{0};
    };
    std::optional<Answer> answer(Clock::time_point now);
    bool owes(Owed what) const;
    bool owesAnything() const { return !m_owed.empty(); }

    // A new reading of the host's work, taken at `now`.
    void observe(const HostWork& work, Clock::time_point now);

    std::optional<Verdict> judge(Clock::time_point now) const;

private:
    struct Item {
        Owed what;
        Clock::time_point sent;
    };
    // Times on the host's work clock (m_workClock) and, for the report, the
    // wall clock.
    struct DoneFrame {
        std::chrono::nanoseconds started;
        std::chrono::nanoseconds done;
        Clock::time_point startedAt;
    };

    std::chrono::nanoseconds m_startLimit;
    std::deque<Item> m_owed;
    // The host's own work so far, summed over everything it owed.
    std::chrono::nanoseconds m_workClock{0};
    // The oldest item's start (when it became the oldest), on both clocks.
    Clock::time_point m_headStarted;
    std::chrono::nanoseconds m_headStartedWork{0};
    std::deque<DoneFrame> m_frames;
    // Frames count towards the slow rule from here (the last build).
    std::chrono::nanoseconds m_framesSince{0};
    std::optional<HostWork> m_lastWork;
    Clock::time_point m_lastReading;
    Clock::time_point m_lastSignOfLife;
};

}  // namespace kel::shaders
