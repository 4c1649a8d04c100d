#include "shaders/host/ShaderHostService.h"
#include "shaders/source/ShaderMediaSource.h"
#include "support/shaders/FakeShaderVetting.h"
#include "support/shaders/RealVetService.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace kel::shaders {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A program that keeps every core busy at normal priority while it lives.
class CpuHog {
public:
    explicit CpuHog(std::chrono::seconds duration)
    {
        const std::string workers = std::to_string(std::thread::hardware_concurrency());
        const std::string timeout = std::to_string(duration.count()) + "s";
        m_pid = ::fork();
        if (m_pid == 0) {
            ::execlp("stress-ng", "stress-ng", "--quiet", "--cpu", workers.c_str(), "--timeout", timeout.c_str(),
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~CpuHog()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
    CpuHog(const CpuHog&) = delete;
    CpuHog& operator=(const CpuHog&) = delete;

private:
    pid_t m_pid = -1;
};

bool haveStressNg()
{
    return std::system("command -v stress-ng > /dev/null 2>&1") == 0;
}

// A cheap shader on a machine whose every core is busy with another program
// at normal priority keeps drawing, slower, and is never ended for waiting.
TEST(ShaderHostLoadTest, ACheapShaderIsNeverEndedWhileEveryCoreIsBusyElsewhere)
{
    if (!haveStressNg())
        GTEST_SKIP() << "stress-ng is not installed (scripts/debian-packages.txt lists it)";
    auto hosts = test::makeRealHostService();
    ShaderMediaSource::Options options;
    options.vetting = std::make_shared<test::FakeShaderVetting>();
    options.hosts = hosts;
    auto source = ShaderMediaSource::create(options);
    source->loadSource("void main() { gl_FragColor = vec4(0.0, 0.0, 1.0, 1.0); }");

    CpuHog hog(25s);
    const auto start = Clock::now();
    const auto seconds = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
    std::uint64_t frames = 0;
    double lastNewFrame = 0;
    double longestStill = 0;
    while (seconds() < 20 && !source->compileError()) {
        const double time = seconds();
        source->renderFrame(time, 320, 180);
        if (source->framesCompleted() != frames) {
            frames = source->framesCompleted();
            longestStill = std::max(longestStill, time - lastNewFrame);
            lastNewFrame = time;
        }
        std::this_thread::sleep_until(start + std::chrono::duration<double>(time + 1.0 / 30));
    }
    EXPECT_EQ(source->compileError(), std::nullopt);
    EXPECT_TRUE(hosts->stops().empty());
    EXPECT_GT(frames, 10u);
    std::printf("%llu new frames in 20 s beside stress-ng; longest still %.2f s\n",
                static_cast<unsigned long long>(frames), longestStill);
}

}  // namespace
}  // namespace kel::shaders
