#include "platform/LogCapture.h"
#include "platform/MediaClock.h"
#include "platform/WorkerPool.h"
#include "rendering/LayerCompositor.h"
#include "rendering/compositor/CompositorFakes.h"
#include "shaders/host/HostWorkMeter.h"
#include "shaders/source/ShaderMediaSource.h"
#include "support/GlTestFixture.h"
#include "support/rendering/RenderScenes.h"
#include "support/shaders/FakeShaderVetting.h"
#include "support/shaders/RealVetService.h"

#include <gtest/gtest.h>

#include <thread>

namespace kel::shaders {
namespace {

using RGBA = std::array<double, 4>;
using namespace std::chrono_literals;

// A shader source as a layer of the compositor, between its other passes.
class ShaderLayerCompositionTest : public test::GlTestFixture {
protected:
    void SetUp() override
    {
        GlTestFixture::SetUp();
        m_compositor = std::make_unique<rendering::LayerCompositor>(renderer(), m_clock, m_pictureDecoding);
        m_source = ShaderMediaSource::create(sourceOptions());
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
    ShaderMediaSource::Options sourceOptions() const
    {
        ShaderMediaSource::Options options;
        options.vetting = std::make_shared<test::FakeShaderVetting>();
        options.hosts = m_hosts;
        return options;
    }
    // Composed as one tick does, not waiting for any shader.
    Pixels composeNow(const rendering::RenderStateSnapshot& s, double time)
    {
        return read(m_compositor->compose(s, 64, 36, time), {0, 0, 64, 36});
    }
    // Composed again until the shader's frame asked for at `time` is in it.
    Pixels compose(const rendering::RenderStateSnapshot& s, double time)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        Pixels pixels = composeNow(s, time);
        while (m_source->shownFrameTime() != time && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            pixels = composeNow(s, time);
        }
        EXPECT_EQ(m_source->shownFrameTime(), time);
        return pixels;
    }

    ManualMediaClock m_clock;
    std::shared_ptr<ShaderHostService> m_hosts = test::makeRealHostService();
    WorkerPool m_pictureDecoding{"test.pictures", 1};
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

// A shader on layer 2 that covers the left half and turns runaway once TIME
// passes 1 s (a loop whose count steps up, and a nested loop behind the
// step), over a layer that changes colour at every frame. Nothing waits for
// the shader: at every composition after the step the right half shows the
// new colour below, the host is ended by its rules with one message once its
// frame has cost a second of its own work, and then the whole layer below
// shows. Composed at 256 × 144, so that the
// host's frame keeps several rasteriser threads busy, as a layer's does: a
// frame of one tile runs on one thread, which at the lowest priority on a
// machine running many tests gathers the work that ends it slowly.
TEST_F(ShaderLayerCompositionTest, AShaderThatTurnsRunawayAfterAStepIsEndedWhileTheLayerBelowKeepsMoving)
{
    const std::string loops[] = {
        "for (float i = 0.0; i < (TIME > 1.0 ? 3.0e7 : 0.0); i += 1.0) { x += sin(x + i * 0.001); }",
        "if (TIME > 1.0) { for (float i = 0.0; i < 3000.0; i += 1.0) { for (float j = 0.0; j < 10000.0; j += 1.0) "
        "{ x += sin(x + j * 0.001); } } }",
    };
    const RGBA colours[] = {{1, 0, 0, 1}, {0, 0, 1, 1}};
    for (const auto& loop : loops) {
        SCOPED_TRACE(loop);
        LogCapture capture;
        auto runaway = ShaderMediaSource::create(sourceOptions());
        runaway->loadSource("/*{ \"ISFVSN\": \"2\" }*/\nvoid main() { float x = 0.0; " + loop +
                            " gl_FragColor = isf_FragNormCoord.x < 0.5 ? vec4(fract(x), 0.5, 0.2, 1.0) : vec4(0.0); }");
        ASSERT_EQ(runaway->compileError(), std::nullopt);
        const auto scene = [&](int frame) {
            rendering::RenderStateSnapshot s;
            s.master = test::neutralMaster();
            s.layers[control::LayerID::l1] = test::neutralLayer(std::make_shared<rendering::test::FakeVideoSource>(
                solidBuffer(64, 36, colours[frame % 2], true)));
            s.layers[control::LayerID::l2] =
                test::neutralLayer(std::shared_ptr<rendering::ShaderFrameSource>(runaway));
            return s;
        };
        const auto start = std::chrono::steady_clock::now();
        const auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
        const auto composeLarge = [&](int frame, double time) {
            return read(m_compositor->compose(scene(frame), 256, 144, time), {0, 0, 256, 144});
        };

        int frame = 0;
        while (runaway->framesCompleted() == 0 && seconds() < 30) {
            composeLarge(frame, 0.0);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const auto drawn = composeLarge(frame, 0.0);
        test::expectColorNear(drawn.at(40, 40), {0, 0.5, 0.2, 1}, 2.0 / 255, "the shader before the step");

        // The host is ended once its frame has cost a second of its own work:
        // the wait is bounded by the work it did, however busy the machine.
        const auto hostPids = m_hosts->hostProcessIds();
        ASSERT_EQ(hostPids.size(), 1u);
        HostWorkMeter meter(hostPids.front());
        HostWork lastWork = meter.read(std::chrono::steady_clock::now());
        std::chrono::nanoseconds workAfterStep{0};
        int afterStep = 0;
        // Bounded by its work and, as a hang guard, in wall time: a host
        // that gets no core is never ended for that.
        const double wallGuard = seconds() + 120;
        while (!runaway->compileError() && workAfterStep < 3s && seconds() < wallGuard) {
            ++frame;
            const double time = seconds();
            const auto pixels = composeLarge(frame, time);
            test::expectColorNear(pixels.at(200, 40), colours[frame % 2], 1.0 / 255, "the layer below, right");
            afterStep += time > 1.0 ? 1 : 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            const HostWork work = meter.read(std::chrono::steady_clock::now());
            if (time > 1.0)
                workAfterStep += work.own - lastWork.own;
            lastWork = work;
        }
        ASSERT_TRUE(runaway->compileError()) << "still running after "
                                             << std::chrono::duration<double>(workAfterStep).count()
                                             << " s of its own work in " << seconds() << " s";
        EXPECT_EQ(runaway->compileError()->rfind("The shader was stopped so that the output keeps running: ", 0), 0u)
            << *runaway->compileError();
        // Compositions went on while the host ran its runaway frame: how
        // many depends on how slow the machine makes each (9 under
        // ThreadSanitizer beside a busy program on every core); one that
        // waited for the frame would be the only one.
        EXPECT_GE(afterStep, 3);
        for (int i = 0; i < 2; ++i) {
            ++frame;
            const auto after = composeLarge(frame, seconds());
            test::expectColorNear(after.at(40, 40), colours[frame % 2], 1.0 / 255, "the layer below, left");
        }
        std::size_t lines = 0;
        for (const auto& line : capture.lines())
            lines += line.text.rfind("The shader was stopped", 0) == 0 ? 1 : 0;
        EXPECT_EQ(lines, 1u);
    }
}

}  // namespace
}  // namespace kel::shaders
