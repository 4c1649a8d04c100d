#include "platform/LogCapture.h"
#include "shaders/host/ShaderHostService.h"
#include "shaders/source/ShaderMediaSource.h"
#include "support/ProcessState.h"
#include "support/shaders/FakeShaderVetting.h"
#include "support/shaders/RealVetService.h"
#include "support/shaders/RenderUntilShown.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace kel::shaders {
namespace {

using namespace std::chrono_literals;

constexpr const char* kGreen = "void main() { gl_FragColor = vec4(0.0, 1.0, 0.0, 1.0); }";

std::size_t openDescriptors()
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// Mappings of frame memory in this process.
std::size_t frameMappings()
{
    std::ifstream maps("/proc/self/maps");
    std::size_t count = 0;
    for (std::string line; std::getline(maps, line);)
        count += line.find("kel-shader-frames") != std::string::npos ? 1 : 0;
    return count;
}

// Children of this process, running or not yet reaped.
std::size_t childProcesses()
{
    std::size_t count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream children(task.path() / "children");
        std::string pid;
        while (children >> pid)
            ++count;
    }
    return count;
}

template <typename Condition>
bool eventually(Condition condition, std::chrono::seconds patience = 30s)
{
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Makes this process's shader service threads late to answer while it
// lives: each is put in the idle class and on one core beside a spinning
// thread of normal priority, as a busy core would keep it waiting. Processes
// the threads start meanwhile inherit that core: start them before. At the
// end the threads get their cores back, and their class where the process
// may raise it (leaving the idle class needs a privilege that CI has; an
// idle machine serves the class at once anyway).
class LateServiceThreads {
public:
    LateServiceThreads()
    {
        CPU_ZERO(&m_allowed);
        ::sched_getaffinity(0, sizeof m_allowed, &m_allowed);
        int core = 0;
        while (core < CPU_SETSIZE - 1 && !CPU_ISSET(core, &m_allowed))
            ++core;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(core, &one);
        m_spinner = std::thread([this] {
            while (!m_stop.load(std::memory_order_relaxed)) {
            }
        });
        ::pthread_setaffinity_np(m_spinner.native_handle(), sizeof one, &one);
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            std::ifstream comm(task.path() / "comm");
            std::string name;
            std::getline(comm, name);
            if (name != "kel.shader.host")
                continue;
            const pid_t tid = static_cast<pid_t>(std::stol(task.path().filename().string()));
            const sched_param none{};
            ::sched_setaffinity(tid, sizeof one, &one);
            ::sched_setscheduler(tid, SCHED_IDLE, &none);
            m_threads.push_back(tid);
        }
    }
    ~LateServiceThreads()
    {
        m_stop = true;
        m_spinner.join();
        for (const pid_t tid : m_threads) {
            const sched_param none{};
            ::sched_setaffinity(tid, sizeof m_allowed, &m_allowed);
            ::sched_setscheduler(tid, SCHED_OTHER, &none);
        }
    }
    LateServiceThreads(const LateServiceThreads&) = delete;
    LateServiceThreads& operator=(const LateServiceThreads&) = delete;
    std::size_t threads() const { return m_threads.size(); }

private:
    cpu_set_t m_allowed;
    std::atomic<bool> m_stop{false};
    std::thread m_spinner;
    std::vector<pid_t> m_threads;
};

class ShaderHostServiceTest : public ::testing::Test {
protected:
    std::shared_ptr<ShaderMediaSource> makeSource()
    {
        ShaderMediaSource::Options options;
        options.vetting = std::make_shared<test::FakeShaderVetting>();
        options.hosts = hosts;
        return ShaderMediaSource::create(options);
    }
    std::shared_ptr<ShaderHostService> hosts = test::makeRealHostService();
};

// A host killed from outside takes only its own source down, which says so;
// the next selection of the shader starts another host that draws.
TEST_F(ShaderHostServiceTest, AHostKilledFromOutsideIsReportedAndTheNextSelectionDraws)
{
    auto killed = makeSource();
    auto other = makeSource();
    killed->loadSource(kGreen);
    other->loadSource(kGreen);
    ASSERT_TRUE(test::renderUntilShown(*killed, 1.0, 8, 6));
    ASSERT_TRUE(test::renderUntilShown(*other, 1.0, 8, 6));
    const auto pids = hosts->hostProcessIds();
    ASSERT_EQ(pids.size(), 2u);

    ASSERT_EQ(::kill(pids.front(), SIGKILL), 0);
    double time = 2.0;
    ASSERT_TRUE(eventually([&] {
        killed->renderFrame(time += 0.1, 8, 6);
        return killed->compileError().has_value();
    }));
    EXPECT_EQ(killed->compileError()->rfind("The shader stopped unexpectedly: its drawing process ended (signal 9", 0),
              0u)
        << *killed->compileError();
    EXPECT_FALSE(killed->renderFrame(time += 0.1, 8, 6));
    EXPECT_TRUE(test::renderUntilShown(*other, 5.0, 8, 6));  // untouched
    EXPECT_EQ(other->compileError(), std::nullopt);

    killed->loadSource(kGreen);
    EXPECT_TRUE(test::renderUntilShown(*killed, 6.0, 8, 6));
    EXPECT_EQ(killed->compileError(), std::nullopt);
    EXPECT_EQ(hosts->stops().size(), 1u);
}

// Loading and clearing sources over and over leaves no process, descriptor
// or frame memory behind, nor does shutting the service down.
TEST_F(ShaderHostServiceTest, TwoHundredLoadAndUnloadCyclesLeaveNothingBehind)
{
    const std::size_t descriptors = openDescriptors();
    const std::size_t children = childProcesses();
    {
        auto source = makeSource();
        for (int cycle = 0; cycle < 200; ++cycle) {
            source->loadSource(kGreen);
            // Every tenth cycle draws, so frame memory is made and shown.
            if (cycle % 10 == 0)
                ASSERT_TRUE(test::renderUntilShown(*source, cycle, 16, 8)) << cycle;
            else
                source->renderFrame(cycle, 16, 8);
            source->load(std::nullopt);
            source->renderFrame(cycle + 0.5, 16, 8);
        }
        auto kept = makeSource();
        kept->loadSource(kGreen);
        ASSERT_TRUE(test::renderUntilShown(*kept, 1.0, 16, 8));
        hosts->shutdown();
    }
    EXPECT_TRUE(hosts->hostProcessIds().empty());
    EXPECT_TRUE(eventually([&] { return childProcesses() == children; })) << childProcesses() << " children";
    EXPECT_EQ(frameMappings(), 0u);
    // The killed hosts are reaped off the shutdown, which does not wait for them.
    EXPECT_TRUE(eventually([&] { return openDescriptors() == descriptors; })) << openDescriptors() << " descriptors";
}

// A source that ends its host kills it at once, before the service thread
// takes the command; a service thread that a busy core makes late finds the
// host dead first. That end is the source's own: nothing is reported or
// logged as a stop.
TEST_F(ShaderHostServiceTest, AHostItsSourceEndsIsNeverReportedAsStoppedThoughTheServiceFindsItDeadFirst)
{
    const std::size_t children = childProcesses();
    std::vector<std::shared_ptr<ShaderMediaSource>> sources;
    for (int i = 0; i < 6; ++i) {
        sources.push_back(makeSource());
        sources.back()->loadSource(kGreen);
        ASSERT_TRUE(test::renderUntilShown(*sources.back(), 1.0, 8, 6)) << i;
    }
    const auto pids = hosts->hostProcessIds();
    ASSERT_EQ(pids.size(), sources.size());
    LogCapture log;
    {
        LateServiceThreads late;
        ASSERT_EQ(late.threads(), 1u);
        // Each end finds the thread waiting for news, with nothing owed.
        std::this_thread::sleep_for(300ms);
        for (auto& source : sources) {
            source->load(std::nullopt);
            std::this_thread::sleep_for(50ms);
        }
        // Killed by the source, each is dead (not yet reaped) before the
        // late thread gets round to the command.
        EXPECT_TRUE(eventually([&] { return std::all_of(pids.begin(), pids.end(), test::processEnded); }));
    }
    // Once the thread is on time again, it has taken the ends and reaped.
    EXPECT_TRUE(eventually([&] { return childProcesses() == children; })) << childProcesses() << " children";
    EXPECT_TRUE(hosts->stops().empty());
    for (const auto& line : log.linesAtLeast(spdlog::level::warn))
        ADD_FAILURE() << line.category << ": " << line.text;
}

// Without its helper no shader draws, and the source says why.
TEST_F(ShaderHostServiceTest, AHelperThatCannotStartIsReported)
{
    auto options = test::realHostOptions();
    options.helperPath = "/nonexistent/kelvarin-shader-host";
    hosts = ShaderHostService::create(options);
    auto source = makeSource();
    source->loadSource(kGreen);
    double time = 0;
    ASSERT_TRUE(eventually([&] {
        source->renderFrame(time += 0.1, 8, 6);
        return source->compileError().has_value();
    }));
    EXPECT_EQ(*source->compileError(), "Shaders cannot be drawn: the helper program \"kelvarin-shader-host\" could "
                                       "not be started (No such file or directory).");
    EXPECT_FALSE(source->renderFrame(time += 0.1, 8, 6));
}

// A host that answers what it was not asked, sends what does not decode or
// stops with a frame in flight is ended by its rule with its message, while
// the calls of the source's render side never wait for it.
TEST_F(ShaderHostServiceTest, AMisbehavingHostIsEndedAndNoCallWaitsForIt)
{
    const std::string notAsked = "The shader stopped unexpectedly: its drawing process answered what it was not "
                                 "asked, so it was ended. Load, save, stage or select it again.";
    const struct {
        const char* mode;
        std::string message;
    } cases[] = {
        {"flood", notAsked},
        {"unasked-frame", notAsked},
        {"extra-build", notAsked},
        {"garbage", "The shader stopped unexpectedly: its drawing process sent an answer that does not decode, so it "
                    "was ended. Load, save, stage or select it again."},
        {"stop", ShaderHostService::kStalledMessage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        auto options = test::realHostOptions();
        options.helperPath = KEL_FAKE_SHADER_HOST;
        options.helperArguments = {c.mode};
        hosts = ShaderHostService::create(options);
        auto source = makeSource();
        source->loadSource(kGreen);
        double time = 0;
        std::chrono::steady_clock::duration longest{};
        ASSERT_TRUE(eventually([&] {
            const auto start = std::chrono::steady_clock::now();
            source->renderFrame(time += 1.0 / 30, 8, 6);
            longest = std::max(longest, std::chrono::steady_clock::now() - start);
            return source->compileError().has_value();
        }));
        EXPECT_EQ(*source->compileError(), c.message);
        // A call takes the lock the service holds only to hand over what
        // it has read. One that waited for the host would last until the
        // host's rule ends it (3 s for one that stops with a frame in
        // flight); a busy machine's scheduler delays a call far less.
        EXPECT_LT(longest, 1s);
        ASSERT_EQ(hosts->stops().size(), 1u);
        EXPECT_EQ(hosts->stops().front().message, c.message);
        EXPECT_TRUE(eventually([&] { return hosts->hostProcessIds().empty(); }));
        hosts->shutdown();
    }
}

}  // namespace
}  // namespace kel::shaders
