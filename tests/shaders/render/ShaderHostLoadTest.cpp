#include "shaders/host/ShaderHostJudge.h"
#include "shaders/host/ShaderHostService.h"
#include "shaders/source/ShaderMediaSource.h"
#include "support/shaders/BusyMachine.h"
#include "support/shaders/FakeShaderVetting.h"
#include "support/shaders/RealVetService.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kel::shaders {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A plasma of a few dozen operations a pixel: cheap, yet a frame needs
// more than a few slices of a core.
constexpr const char* kPlasma = R"(/*{ "ISFVSN": "2" }*/
void main() {
    vec2 p = gl_FragCoord.xy / 40.0;
    float v = 0.0;
    for (int i = 0; i < 24; ++i)
        v += sin(p.x * float(i) * 0.3 + TIME) * cos(p.y * float(i) * 0.2 - TIME);
    gl_FragColor = vec4(0.5 + 0.02 * v, 0.3, 0.6, 1.0);
})";

// Longer than this, a layer showing one frame has said it is waiting: the
// judge says so once a thing owed waited kStarvedAfter and the host got
// little over kStarvedWindow, and the source shows it at its next call.
constexpr auto kLongestUnexplainedStill = ShaderHostJudge::kStarvedAfter + ShaderHostJudge::kStarvedWindow + 1s;

// How long a thread of the idle class spins to measure the room that other
// programs leave such threads.
constexpr auto kProbeTime = 2s;

// What an operator sees of one source driven at 30 Hz.
struct Watched {
    std::uint64_t frames = 0;
    double longestStill = 0;
    // The longest a frame was shown without the waiting notice.
    double longestUnexplainedStill = 0;
    bool toldWaiting = false;
};

class ShaderHostLoadTest : public ::testing::Test {
protected:
    void start(bool ownGroup)
    {
        auto options = test::realHostOptions();
        options.priority.ownGroup = ownGroup;
        hosts = ShaderHostService::create(options);
        ShaderMediaSource::Options sourceOptions;
        sourceOptions.vetting = std::make_shared<test::FakeShaderVetting>();
        sourceOptions.hosts = hosts;
        source = ShaderMediaSource::create(sourceOptions);
        source->loadSource(kPlasma);
        // Its first frame, or on a machine that other programs keep busy
        // already, the word that it waits for a core.
        const auto deadline = Clock::now() + 30s;
        while (source->framesCompleted() == 0 && source->notice() != ShaderHostService::kWaitingMessage &&
               !source->compileError() && Clock::now() < deadline) {
            source->renderFrame(seconds(), 320, 180);
            std::this_thread::sleep_for(1s / 30);
        }
        ASSERT_TRUE(source->framesCompleted() > 0 || source->notice() == ShaderHostService::kWaitingMessage)
            << source->compileError().value_or("neither a frame nor a word in 30 s");
        frames = source->framesCompleted();
        // On a busy machine it may have waited to start, and said so (and
        // that it draws again, once it did).
        notices.clear();
        if (source->notice())
            notices.push_back(ShaderHostService::kWaitingMessage);
        if (source->notice() == ShaderHostService::kDrawingAgainMessage)
            notices.push_back(ShaderHostService::kDrawingAgainMessage);
    }

    // Renders at 30 Hz for `span`, or until the source has an error.
    void watch(std::chrono::seconds span)
    {
        const auto end = Clock::now() + span;
        double lastNewFrame = seconds();
        while (Clock::now() < end && !source->compileError()) {
            const double time = seconds();
            source->renderFrame(time, 320, 180);
            const auto notice = source->notice();
            if (notice && (notices.empty() || notices.back() != *notice))
                notices.push_back(*notice);
            seen.toldWaiting = seen.toldWaiting || notice == ShaderHostService::kWaitingMessage;
            if (source->framesCompleted() != frames) {
                frames = source->framesCompleted();
                ++seen.frames;
                lastNewFrame = time;
            }
            seen.longestStill = std::max(seen.longestStill, time - lastNewFrame);
            if (notice != ShaderHostService::kWaitingMessage)
                seen.longestUnexplainedStill = std::max(seen.longestUnexplainedStill, time - lastNewFrame);
            std::this_thread::sleep_until(began + std::chrono::duration<double>(time + 1.0 / 30));
        }
    }
    double seconds() const { return std::chrono::duration<double>(Clock::now() - began).count(); }

    const Clock::time_point began = Clock::now();
    std::shared_ptr<ShaderHostService> hosts;
    std::shared_ptr<ShaderMediaSource> source;
    std::uint64_t frames = 0;
    Watched seen;
    std::vector<std::string> notices;  // each change, in order, since the start
};

// A thread of the idle class, as the application's hosts are, that spins
// until the object ends: what it got of the processor tells whether other
// programs left such threads any room, so that a host that still waits is
// told from one wrongly said to wait. It runs on the cores of the thread
// that makes it.
class IdleClassProbe {
public:
    IdleClassProbe()
        : m_thread([this] {
            const sched_param none{};
            ::sched_setscheduler(0, SCHED_IDLE, &none);
            while (!m_stop.load(std::memory_order_relaxed)) {
            }
        })
    {
    }
    ~IdleClassProbe()
    {
        m_stop = true;
        m_thread.join();
    }
    // The processor time it got so far.
    double cpuSeconds()
    {
        clockid_t clock{};
        timespec spent{};
        if (::pthread_getcpuclockid(m_thread.native_handle(), &clock) != 0 || ::clock_gettime(clock, &spent) != 0)
            return 0;
        return double(spent.tv_sec) + double(spent.tv_nsec) / 1e9;
    }

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Pins the calling thread, and so the processes and threads it starts, to
// one core until the object ends.
class PinnedToOneCore {
public:
    PinnedToOneCore()
    {
        ::sched_getaffinity(0, sizeof m_before, &m_before);
        for (m_core = 0; m_core < CPU_SETSIZE && !CPU_ISSET(m_core, &m_before); ++m_core) {
        }
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(m_core, &one);
        ::sched_setaffinity(0, sizeof one, &one);
    }
    ~PinnedToOneCore() { ::sched_setaffinity(0, sizeof m_before, &m_before); }
    int core() const { return m_core; }

private:
    cpu_set_t m_before;
    int m_core = 0;
};

// A healthy shader beside a program that keeps the cores busy is slowed or
// starved, never ended: a layer that shows one frame for long says that it
// is waiting, and once the program ends it draws again and says so. The
// figures are printed for the record.
TEST_F(ShaderHostLoadTest, AHealthyShaderBesideABusyProgramIsNeverEndedAndSaysWhenItWaits)
{
    if (!test::BusyMachine::available())
        GTEST_SKIP() << "stress-ng is not installed (scripts/debian-packages.txt lists it)";
    const struct {
        const char* name;
        bool pinned;        // the host and the busy program share one core
        bool ownGroup;      // the hosts' scheduling: see ShaderHostPriorityPolicy
        bool busySession;   // the busy program is in this process's session
        std::chrono::seconds busyFor;
        bool starves;       // the host is sure to starve (the waiting notice is due)
    } cases[] = {
        {"as the application runs it, on the one core a busy program of its session keeps busy", true, false, true,
         20s, true},
        // Not sure to starve: the idle class's small share of every core can
        // draw this plasma several times a second (123 frames in 6 s on
        // eight busy cores, longest still 1.05 s), and then nothing is owed
        // long enough for the notice. A long still must be told all the same.
        {"as the application runs it, beside a program of its session on every core", false, false, true, 6s, false},
        {"in a group of its own, beside a program of another session on every core", false, true, false, 6s, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        seen = {};
        std::optional<PinnedToOneCore> pinned;
        if (c.pinned)
            pinned.emplace();
        start(c.ownGroup);
        if (HasFatalFailure())
            return;
        {
            test::BusyMachine::Options busyOptions;
            busyOptions.ownSession = !c.busySession;
            if (pinned) {
                busyOptions.workers = 1;
                busyOptions.core = pinned->core();
            }
            test::BusyMachine busy(c.busyFor + 5s, busyOptions);
            watch(c.busyFor);
        }
        const Watched busy = seen;
        seen = {};
        // The busy program has ended: frames flow within the starved
        // notice's own time scale, unless other programs of the machine
        // still leave the idle class no room (CI beside a busy program of
        // its shell's session), where the host goes on saying it waits.
        const auto window = kLongestUnexplainedStill + 2s;
        watch(window);
        // Probed after the watch, not during it: on the one core of the
        // pinned case the probe took the share the host would have had (94 %
        // of it once, leaving the host 35 frames in 6 s).
        double roomForIdle = 0;
        {
            IdleClassProbe probe;
            std::this_thread::sleep_for(kProbeTime);
            roomForIdle = probe.cpuSeconds() / std::chrono::duration<double>(kProbeTime).count();
        }
        const bool roomAfter = roomForIdle >= 0.1;
        std::printf("%s: %llu new frames in %lld s beside the busy program, longest still %.2f s (%.2f s unexplained); "
                    "%llu after it; then a spinning thread of the idle class got %.0f %% of a core\n",
                    c.name, static_cast<unsigned long long>(busy.frames), static_cast<long long>(c.busyFor.count()),
                    busy.longestStill, busy.longestUnexplainedStill, static_cast<unsigned long long>(seen.frames),
                    100 * roomForIdle);
        EXPECT_EQ(source->compileError(), std::nullopt);
        EXPECT_TRUE(hosts->stops().empty());
        EXPECT_LT(busy.longestUnexplainedStill, std::chrono::duration<double>(kLongestUnexplainedStill).count());
        EXPECT_LT(seen.longestUnexplainedStill, std::chrono::duration<double>(kLongestUnexplainedStill).count());
        if (c.starves) {
            EXPECT_TRUE(busy.toldWaiting);
        }
        // Each waiting notice is answered by one that it draws again, and
        // nothing else is said.
        for (std::size_t i = 0; i < notices.size(); ++i)
            EXPECT_EQ(notices[i], i % 2 == 0 ? ShaderHostService::kWaitingMessage : ShaderHostService::kDrawingAgainMessage)
                << i;
        if (roomAfter) {
            EXPECT_GT(seen.frames, 0u);
            EXPECT_EQ(notices.size() % 2, 0u) << "the last notice: " << (notices.empty() ? "" : notices.back());
        } else {
            EXPECT_TRUE(seen.frames > 0 || source->notice() == ShaderHostService::kWaitingMessage)
                << "other programs left the idle class no room, and the host neither drew nor said it waits";
        }
        source.reset();
        hosts.reset();
    }
}

// A host that is stopped owes a frame and cannot run: the stall rule ends
// it, and it is never said to be waiting.
TEST_F(ShaderHostLoadTest, AStoppedHostIsEndedByTheStallRule)
{
    start(true);
    ASSERT_FALSE(HasFatalFailure());
    const auto pids = hosts->hostProcessIds();
    ASSERT_EQ(pids.size(), 1u);
    ASSERT_EQ(::kill(pids.front(), SIGSTOP), 0);
    watch(ShaderHostJudge::kStallLimit + 5s);
    ::kill(pids.front(), SIGCONT);  // killed already, unless the rule failed
    ASSERT_EQ(source->compileError(), ShaderHostService::kStalledMessage);
    ASSERT_EQ(hosts->stops().size(), 1u);
    EXPECT_GE(hosts->stops().front().lateFor, ShaderHostJudge::kStallLimit);
    EXPECT_FALSE(seen.toldWaiting);
}

}  // namespace
}  // namespace kel::shaders
