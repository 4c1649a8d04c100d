#pragma once

#include "shaders/host/HostWorkMeter.h"
#include "shaders/render/ShaderFrameBudget.h"

#include <chrono>
#include <deque>
#include <optional>

namespace kel::shaders {

// Decides when a shader host is to be ended, by what its own work costs and
// never by how long it waited for a core, and tells when it is starved. The
// host answers what it owes in the order it was sent: its greeting, then each
// build and each frame. The oldest thing owed is what it works on; the work
// it does meanwhile (HostWork::own) is charged to it. A wait for a core is
// neither work nor a lack of progress, whether the kernel has accounted it
// yet or not.
//
// - A greeting or a build that takes the start limit / kBuildLimit of work
//   is too long. A frame not done within kHungFrameLimit that has cost
//   kHungFrameWork of work is hung: no frame the vet passed costs that much,
//   so only waiting for a core can delay one that long, and that alone never
//   ends it.
// - Frames whose mean work over the last kSlowWindow exceeds kSlowFrameWork
//   are too slow, once a frame over it began that long ago and the host did
//   at least half the window's length of work in it (a frame still being
//   drawn counts once it is over): alternating dear and cheap frames are
//   judged like a steady slow shader, and a host that hardly gets a core is
//   not judged on what little it did. kSlowFrameWork is half as much again
//   as the vet's budget: the vet times a shader on a quiet moment, and the
//   same frame costs more CPU on a busy machine (a sibling hyperthread, a
//   lower all-core clock, a shared cache), so a shader the vet just passed
//   is not ended for that.
// - A host that owes something, has no runnable thread and runs nothing for
//   kStallLimit (stopped, traced, or blocked in a call: on a GPU, a runaway
//   draw ends so) has stalled.
//
// A host that owes something unanswered for kStarvedAfter, whose threads got
// less than kStarvedShare of the processor time they asked for over the last
// kStarvedWindow, is starved: others keep every core busy. That is said
// once, and once again when its frames have each come within kStarvedAfter
// for kStarvedWindow (so that a host given a frame now and then is not said
// to wait and draw again by turns); it is never a reason to end it.
//
// Fed by the host service's thread; time is passed in, so it can be driven
// by hand.
class ShaderHostJudge {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::seconds kBuildLimit{10};
    static constexpr std::chrono::seconds kHungFrameLimit{1};
    static constexpr std::chrono::milliseconds kHungFrameWork{500};
    static constexpr std::chrono::seconds kSlowWindow{2};
    static constexpr std::chrono::seconds kStallLimit{3};
    static constexpr std::chrono::milliseconds kSlowFrameWork = kShaderFrameBudget * 3 / 2;
    static constexpr std::chrono::seconds kStarvedAfter{1};
    static constexpr std::chrono::seconds kStarvedWindow{2};
    static constexpr double kStarvedShare = 0.05;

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

    // What the operator is to be told of the host's share of the processor,
    // when that changed: it is starved, or draws again after it was.
    enum class Notice { waiting, drawingAgain };
    std::optional<Notice> notice(Clock::time_point now);

private:
    struct Item {
        Owed what;
        Clock::time_point sent;
    };
    struct Demand {
        Clock::time_point at;
        std::chrono::nanoseconds ran;
        std::chrono::nanoseconds asked;
    };
    struct DoneFrame {
        Clock::time_point started;
        Clock::time_point done;
        std::chrono::nanoseconds work;
        bool carriedCompile = false;  // a program's first frame
    };

    std::chrono::nanoseconds m_startLimit;
    std::deque<Item> m_owed;
    // The oldest item's start (when it became the oldest) and its work.
    Clock::time_point m_headStarted;
    std::chrono::nanoseconds m_headWork{0};
    std::deque<DoneFrame> m_frames;
    // Frames count towards the slow rule from here (the last build).
    Clock::time_point m_framesSince;
    // No frame answered since the last build: the next carries its compile.
    bool m_programsFirstFrame = false;
    std::optional<HostWork> m_lastWork;
    Clock::time_point m_lastReading;
    Clock::time_point m_lastSignOfLife;
    // The readings' demand while something was owed, over kStarvedWindow.
    std::deque<Demand> m_demand;
    bool m_saidWaiting = false;
    // Since when every frame answered took under kStarvedAfter (none while
    // one is late).
    std::optional<Clock::time_point> m_promptSince;
};

}  // namespace kel::shaders
