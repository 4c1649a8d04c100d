#include "rendering/engine/EngineFixture.h"
#include "shaders/source/ShaderMediaSource.h"
#include "shaders/vet/ShaderVetService.h"
#include "support/shaders/RealVetService.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace kel::test
