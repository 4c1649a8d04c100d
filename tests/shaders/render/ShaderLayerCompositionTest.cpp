#include "platform/MediaClock.h"
#include "rendering/LayerCompositor.h"
#include "rendering/compositor/CompositorFakes.h"
#include "shaders/source/ShaderMediaSource.h"
#include "support/GlTestFixture.h"
#include "support/rendering/RenderScenes.h"
#include "support/shaders/FakeShaderVetting.h"

#include <gtest/gtest.h>

namespace kel::shaders {
namespace {

using RGBA = std::array<double, 4>;

// A shader source as a layer of the compositor, between its other passes.
class ShaderLayerCompositionTest : public test::GlTestFixture {
protected:
    void SetUp() override
    {
        GlTestFixture::SetUp();
        m_compositor = std::make_unique<rendering::LayerCompositor>(renderer(), m_clock);
        ShaderMediaSource::Options options;
        options.vetting = std::make_shared<test::FakeShaderVetting>();
        // A clock that stands still: no frame here runs out of budget, on
        // however busy a machine.
        options.budgetClock = [] { return std::chrono::steady_clock::time_point{}; };
        m_source = ShaderMediaSource::create(options);
        m_source->load(std::string(KEL_RENDER_FIXTURES_DIR) + "/halves.fs");
        ASSERT_EQ(m_source->compileError(), std::nullopt);
    }
    void TearDown() override
    {
        m_compositor.reset();
        m_source.reset();
        GlTestFixture::TearDown();
    }
    rendering::RenderStateSnapshot scene(std::optional<control::LayerBlendMode> grey)
    {
        rendering::RenderStateSnapshot s;
        s.master = test::neutralMaster();
        s.layers[control::LayerID::l1] = test::neutralLayer(std::shared_ptr<rendering::ShaderFrameSource>(m_source));
        if (grey) {
            auto layer = test::neutralLayer(
                std::make_shared<rendering::test::FakeVideoSource>(solidBuffer(64, 36, {0.5, 0.5, 0.5, 1}, true)));
            layer.blendMode = *grey;
            s.layers[control::LayerID::l2] = layer;
        }
        return s;
    }
    Pixels compose(const rendering::RenderStateSnapshot& s, double time)
    {
        return read(m_compositor->compose(s, 64, 36, time), {0, 0, 64, 36});
    }

    ManualMediaClock m_clock;
    std::unique_ptr<rendering::LayerCompositor> m_compositor;
    std::shared_ptr<ShaderMediaSource> m_source;
};

TEST_F(ShaderLayerCompositionTest, TheShaderIsComposedUprightAtTheCompositionSizeAndClock)
{
    const auto first = compose(scene(std::nullopt), 5.0);
    test::expectColorNear(first.at(10, 0), {0, 1, 0, 1}, 1.0 / 255, "top row");
    test::expectColorNear(first.at(10, 35), {0, 0, 1, 1}, 1.0 / 255, "bottom row");
    const auto corner = first.atRecipe(0, 0);
    EXPECT_NEAR(corner[0] * 255, 64, 0.5);
    EXPECT_NEAR(corner[1] * 255, 36, 0.5);
    EXPECT_NEAR(corner[2], 0.0, 1.0 / 255);

    const auto later = compose(scene(std::nullopt), 5.25);
    EXPECT_NEAR(later.atRecipe(0, 0)[2], 0.25, 1.0 / 255);
}

TEST_F(ShaderLayerCompositionTest, AnImageMultipliedOverTheShaderAndAnUnrelatedPassInBetween)
{
    const auto product = compose(scene(control::LayerBlendMode::multiply), 1.0);
    test::expectColorNear(product.at(10, 0), {0, 0.5, 0, 1}, 2.0 / 255, "green times grey");
    test::expectColorNear(product.at(10, 35), {0, 0, 0.5, 1}, 2.0 / 255, "blue times grey");

    // Another pass leaves its own program, sampler and framebuffer bound.
    read(gfx::Image::fromPixelBuffer(solidBuffer(16, 16, {1, 0, 0, 1})).gaussianBlurred(2), {0, 0, 16, 16});
    const auto again = compose(scene(std::nullopt), 1.5);
    test::expectColorNear(again.at(10, 0), {0, 1, 0, 1}, 1.0 / 255, "top row after another pass");
    test::expectColorNear(again.at(10, 35), {0, 0, 1, 1}, 1.0 / 255, "bottom row after another pass");
}

// Loop count = TIME × 1000 on layer 2 over a layer that changes colour at
// every frame. The shader draws at first, is stopped once its frames miss
// the budget, and the layer below goes on changing in the composed frames.
TEST_F(ShaderLayerCompositionTest, ATimeBombOnALayerIsStoppedAndTheLayerBelowKeepsMoving)
{
    ShaderMediaSource::Options options;
    options.vetting = std::make_shared<test::FakeShaderVetting>();
    auto bomb = ShaderMediaSource::create(options);
    bomb->loadSource("/*{ \"ISFVSN\": \"2\" }*/\nvoid main() { float x = 0.0; for (float i = 0.0; i < TIME * 1000.0; i += 1.0) "
                     "{ x += sin(x + i * 0.001); } gl_FragColor = vec4(fract(x), 0.5, 0.2, 1.0); }");
    ASSERT_EQ(bomb->compileError(), std::nullopt);
    const RGBA colours[] = {{1, 0, 0, 1}, {0, 0, 1, 1}};
    const auto scene = [&](int frame) {
        rendering::RenderStateSnapshot s;
        s.master = test::neutralMaster();
        s.layers[control::LayerID::l1] = test::neutralLayer(std::make_shared<rendering::test::FakeVideoSource>(
            solidBuffer(64, 36, colours[frame % 2], true)));
        s.layers[control::LayerID::l2] = test::neutralLayer(std::shared_ptr<rendering::ShaderFrameSource>(bomb));
        return s;
    };

    // A busy machine may need more than one call for even this frame.
    auto first = compose(scene(0), 0.0);
    for (int i = 0; i < 20 && bomb->framesCompleted() == 0; ++i)
        first = compose(scene(0), 0.0);
    test::expectColorNear(first.at(10, 10), {0, 0.5, 0.2, 1}, 2.0 / 255, "the shader at time 0");

    // TIME grows by 5 s a frame, so the loop soon costs seconds per frame.
    int frame = 1;
    const auto guard = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!bomb->compileError() && std::chrono::steady_clock::now() < guard) {
        compose(scene(frame), frame * 5.0);
        ++frame;
    }
    ASSERT_TRUE(bomb->compileError());
    EXPECT_EQ(bomb->compileError()->rfind("The shader was stopped so that the output keeps running: ", 0), 0u)
        << *bomb->compileError();
    for (int i = 0; i < 2; ++i, ++frame) {
        const auto after = compose(scene(frame), frame * 5.0);
        test::expectColorNear(after.at(10, 10), colours[frame % 2], 1.0 / 255, "the layer below");
    }
}

}  // namespace
}  // namespace kel::shaders
