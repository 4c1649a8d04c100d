#include "rendering/engine/EngineFixture.h"
#include "shaders/source/ShaderMediaSource.h"
#include "shaders/vet/ShaderVetService.h"
#include "support/shaders/FakeShaderVetting.h"
#include "support/shaders/RealVetService.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <mutex>
#include <thread>

namespace kel::test {
namespace {

using namespace std::chrono_literals;

using ShaderEngineTest = EngineFixture;

// The engine's render thread draws the staged shader at every tick. While
// the looping shader's vet is pending, and after it was refused, no tick may
// run it: each tick returns, nothing is drawn, and the refusal reaches the
// handler through the compile-error path.
TEST_F(ShaderEngineTest, TheRenderThreadNeverRunsARefusedProgram)
{
    auto service = makeRealVetService();
    shaders::ShaderMediaSource::Options sourceOptions;
    sourceOptions.vetting = service;
    sourceOptions.hosts = makeRealHostService();
    auto source = shaders::ShaderMediaSource::create(sourceOptions);
    std::mutex mutex;
    std::vector<std::optional<std::string>> reports;
    source->setCompileErrorHandler([&](const std::optional<std::string>& message) {
        std::lock_guard lock(mutex);
        reports.push_back(message);
    });
    source->load(std::string(KEL_RENDER_FIXTURES_DIR) + "/loop-forever.frag");

    engine().setLogicalCanvasSize(64, 36);
    auto output = attachOutput(64, 36);
    engine().setStagedShaderPreviewSource(source);
    storeSnapshot();

    const auto refused = [&] {
        std::lock_guard lock(mutex);
        return !reports.empty() && reports.back().has_value();
    };
    const auto guard = std::chrono::steady_clock::now() + 120s;
    while (!refused() && std::chrono::steady_clock::now() < guard) {
        tick();
        ASSERT_TRUE(output.target->lastCapturedFrame());
        EXPECT_TRUE(isColor(*output.target->lastCapturedFrame(), 32, 18, kBlack));
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(refused());
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(*reports.back(), shaders::ShaderVetService::kTimeoutMessage);
    }
    tick(3);
    EXPECT_TRUE(isColor(*output.target->lastCapturedFrame(), 32, 18, kBlack));
    EXPECT_EQ(source->compileError(), std::string(shaders::ShaderVetService::kTimeoutMessage));
    engine().setStagedShaderPreviewSource(nullptr);
    tick();
}

// A staged shader whose control is raised in the editor until one frame
// costs seconds. The staged frame keeps its last picture until the host is
// ended, and every tick returns: after the stop the outputs draw again from
// the canvas once the stage ends.
TEST_F(ShaderEngineTest, AStagedShaderWhoseControlIsRaisedIsStoppedAndTheOutputsGoOn)
{
    shaders::ShaderMediaSource::Options sourceOptions;
    sourceOptions.vetting = std::make_shared<FakeShaderVetting>();
    sourceOptions.hosts = makeRealHostService();
    auto source = shaders::ShaderMediaSource::create(sourceOptions);
    source->loadSource(R"(/*{ "INPUTS": [ {"NAME": "n", "TYPE": "float", "DEFAULT": 1.0, "MIN": 0.0, "MAX": 1000000.0} ] }*/
void main() { float x = 0.0; for (float i = 0.0; i < n; i += 1.0) { x += sin(x + i * 0.001); }
gl_FragColor = vec4(step(1e30, abs(x)), 0.5, 0.2, 1.0); }
)");
    ASSERT_EQ(source->compileError(), std::nullopt);
    constexpr std::array<int, 3> kShader{0, 128, 51};

    // The staged frame is drawn at the canvas size: several tiles, so that
    // the host's frame keeps several rasteriser threads busy and gathers
    // the work that ends it soon even on a machine running many tests.
    engine().setLogicalCanvasSize(256, 144);
    auto output = attachOutput(64, 36);
    engine().setStagedShaderPreviewSource(source);
    storeSnapshot();
    tick();
    // The host starts and draws beside the ticks.
    const auto firstFrame = std::chrono::steady_clock::now() + 30s;
    while (source->framesCompleted() == 0 && std::chrono::steady_clock::now() < firstFrame) {
        std::this_thread::sleep_for(1ms);
        tick();
    }
    ASSERT_TRUE(output.target->lastCapturedFrame());
    EXPECT_TRUE(isColor(*output.target->lastCapturedFrame(), 32, 18, kShader))
        << ::testing::PrintToString(pixel(*output.target->lastCapturedFrame(), 32, 18));

    source->setInputValue("n", {200000, 0, 0, 0});
    const auto guard = std::chrono::steady_clock::now() + 120s;
    while (!source->compileError() && std::chrono::steady_clock::now() < guard) {
        std::this_thread::sleep_for(1ms);
        tick();
        if (!source->compileError()) {
            EXPECT_TRUE(isColor(*output.target->lastCapturedFrame(), 32, 18, kShader));
        }
    }
    ASSERT_TRUE(source->compileError());
    EXPECT_EQ(source->compileError()->rfind("The shader was stopped so that the output keeps running: ", 0), 0u)
        << *source->compileError();
    tick();
    EXPECT_TRUE(isColor(*output.target->lastCapturedFrame(), 32, 18, kBlack));

    engine().setStagedShaderPreviewSource(nullptr);
    tick();
    EXPECT_TRUE(isColor(*output.target->lastCapturedFrame(), 32, 18, kWhite));
}

// A staged shader whose host stops making progress (stopped from outside)
// is ended by the stall rule with its own message, and from the tick that
// learns it the outputs show what a staged source that draws nothing shows.
TEST_F(ShaderEngineTest, AStagedShaderWhoseHostIsStoppedIsEndedAndShowsNothing)
{
    auto hosts = makeRealHostService();
    shaders::ShaderMediaSource::Options sourceOptions;
    sourceOptions.vetting = std::make_shared<FakeShaderVetting>();
    sourceOptions.hosts = hosts;
    auto source = shaders::ShaderMediaSource::create(sourceOptions);
    source->loadSource("void main() { gl_FragColor = vec4(0.0, 0.5, 0.2, 1.0); }");
    engine().setLogicalCanvasSize(64, 36);
    auto output = attachOutput(64, 36);
    engine().setStagedShaderPreviewSource(source);
    storeSnapshot();
    const auto firstFrame = std::chrono::steady_clock::now() + 30s;
    while (source->framesCompleted() == 0 && std::chrono::steady_clock::now() < firstFrame) {
        std::this_thread::sleep_for(1ms);
        tick();
    }
    ASSERT_GT(source->framesCompleted(), 0u);
    const auto pids = hosts->hostProcessIds();
    ASSERT_EQ(pids.size(), 1u);
    ASSERT_EQ(::kill(pids.front(), SIGSTOP), 0);

    const auto guard = std::chrono::steady_clock::now() + 60s;
    while (!source->compileError() && std::chrono::steady_clock::now() < guard) {
        std::this_thread::sleep_for(5ms);
        tick();
    }
    ASSERT_TRUE(source->compileError());
    EXPECT_EQ(*source->compileError(), shaders::ShaderHostService::kStalledMessage);
    EXPECT_TRUE(isColor(*output.target->lastCapturedFrame(), 32, 18, kBlack));
    engine().setStagedShaderPreviewSource(nullptr);
    tick();
}

}  // namespace
}  // namespace kel::test
