#include "shaders/host/ShaderHostJudge.h"
#include "shaders/host/ShaderHostService.h"
#include "shaders/source/ShaderMediaSource.h"
#include "support/shaders/BusyMachine.h"
#include "support/shaders/FakeShaderVetting.h"
#include "support/shaders/RealVetService.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <time.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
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

// How long the host is watched at most, once the busy program has ended,
// for frames and the word that it draws again, while other programs of the
// machine may still keep its cores busy.
constexpr auto kLongestRecovery = 30s;

// What an operator sees of one source driven at 30 Hz.
struct Watched {
    std::uint64_t frames = 0;
    double longestStill = 0;
    // The longest a frame was shown without the waiting notice.
    double longestUnexplainedStill = 0;
    bool toldWaiting = false;
    std::optional<double> lastNewFrame;  // since the test began, in seconds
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

    // Renders at 30 Hz for `span`, or until the source has an error or
    // `enough` holds.
    void watch(std::chrono::seconds span, const std::function<bool()>& enough = {})
    {
        const auto end = Clock::now() + span;
        if (!seen.lastNewFrame)
            seen.lastNewFrame = seconds();
        double& lastNewFrame = *seen.lastNewFrame;
        while (Clock::now() < end && !source->compileError() && !(enough && enough())) {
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

// The room the idle class had, or could have had, since the object was
// made: the time the cores that the calling thread may use sat idle, plus
// what the hosts ran. A host that waits for a core leaves none of them
// idle; a host that blocks, or drew while it could, leaves room. Other
// programs may use those cores too (the rest of a test suite), so a host
// that does not draw again is judged by the room it had, when it had it.
class IdleClassRoom {
public:
    explicit IdleClassRoom(std::vector<pid_t> hosts)
        : m_hosts(std::move(hosts))
    {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        ::sched_getaffinity(0, sizeof allowed, &allowed);
        for (int core = 0; core < CPU_SETSIZE; ++core)
            if (CPU_ISSET(core, &allowed))
                m_cores.push_back(core);
        m_spent = spent();
    }
    // The average since the object was made, as a share of those cores.
    double share() const
    {
        const double elapsed = std::chrono::duration<double>(Clock::now() - m_began).count();
        return (spent() - m_spent) / (elapsed * static_cast<double>(std::max<std::size_t>(m_cores.size(), 1)));
    }

private:
    // Seconds of idle time of the cores, plus the hosts' processor time.
    double spent() const
    {
        double seconds = 0;
        std::ifstream stat("/proc/stat");
        const double tick = 1.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
        for (std::string line; std::getline(stat, line);) {
            int core = -1;
            unsigned long long user, nice, system, idle, iowait;
            if (std::sscanf(line.c_str(), "cpu%d %llu %llu %llu %llu %llu", &core, &user, &nice, &system, &idle,
                            &iowait) == 6 &&
                std::find(m_cores.begin(), m_cores.end(), core) != m_cores.end())
                seconds += static_cast<double>(idle + iowait) * tick;
        }
        for (const pid_t host : m_hosts) {
            clockid_t clock{};
            timespec ran{};
            if (::clock_getcpuclockid(host, &clock) == 0 && ::clock_gettime(clock, &ran) == 0)
                seconds += double(ran.tv_sec) + double(ran.tv_nsec) / 1e9;
        }
        return seconds;
    }

    const std::vector<pid_t> m_hosts;
    std::vector<int> m_cores;
    const Clock::time_point m_began = Clock::now();
    double m_spent = 0;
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
        const double busyEnded = seconds();
        seen = {};
        // The busy program has ended: frames flow, and the host says it
        // draws again, within the starved notice's own time scale. Where
        // other programs of the machine still keep its cores busy (the rest
        // of a test suite), that comes when they leave the idle class room,
        // and until then the host goes on saying it waits.
        const IdleClassRoom room(hosts->hostProcessIds());
        const auto recovered = [&] { return seen.frames > 0 && notices.size() % 2 == 0; };
        watch(kLongestUnexplainedStill + 2s);
        watch(kLongestRecovery, recovered);
        const double roomAfter = room.share();
        std::printf("%s: %llu new frames in %lld s beside the busy program, longest still %.2f s (%.2f s unexplained); "
                    "%llu in the %.1f s after it, when the idle class had %.0f %% of the cores\n",
                    c.name, static_cast<unsigned long long>(busy.frames), static_cast<long long>(c.busyFor.count()),
                    busy.longestStill, busy.longestUnexplainedStill, static_cast<unsigned long long>(seen.frames),
                    seconds() - busyEnded, 100 * roomAfter);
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
        // A host that blocks leaves its cores idle: one that neither drew
        // again nor said so in all that time must have had next to no room.
        if (!recovered()) {
            EXPECT_LT(roomAfter, 0.1) << "the host had room, and drew " << seen.frames
                                      << " frames; the last notice: " << (notices.empty() ? "" : notices.back());
            EXPECT_TRUE(seen.frames > 0 || source->notice() == ShaderHostService::kWaitingMessage)
                << "the host neither drew nor said it waits";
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
