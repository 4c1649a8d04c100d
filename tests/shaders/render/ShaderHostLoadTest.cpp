#include "shaders/host/ShaderHostService.h"
#include "shaders/source/ShaderMediaSource.h"
#include "support/shaders/BusyMachine.h"
#include "support/shaders/FakeShaderVetting.h"
#include "support/shaders/RealVetService.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace kel::shaders {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A cheap shader on a machine whose every core is busy with another program
// at normal priority is never ended for waiting: its host is slowed (the
// figures are printed), nothing more.
TEST(ShaderHostLoadTest, ACheapShaderIsNeverEndedWhileEveryCoreIsBusyElsewhere)
{
    if (!test::BusyMachine::available())
        GTEST_SKIP() << "stress-ng is not installed (scripts/debian-packages.txt lists it)";
    auto hosts = test::makeRealHostService();
    ShaderMediaSource::Options options;
    options.vetting = std::make_shared<test::FakeShaderVetting>();
    options.hosts = hosts;
    auto source = ShaderMediaSource::create(options);
    source->loadSource("void main() { gl_FragColor = vec4(0.0, 0.0, 1.0, 1.0); }");

    test::BusyMachine busy(25s);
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
    std::printf("%llu new frames in 20 s beside stress-ng; longest still %.2f s\n",
                static_cast<unsigned long long>(frames), longestStill);
}

}  // namespace
}  // namespace kel::shaders
