/*
 * Runs a render engine with a composer that paints a known canvas. Its frames go through the
 * stream tap to NDI and OMT senders on fake runtimes and are received back from both. The test
 * checks each sent frame's size, format and rate, and that both runtimes got the same bytes. It
 * also checks that the received pictures keep the top row on top, and that teardown destroys one
 * sender per runtime. A test without an EGL surfaceless context is skipped.
 */
#include "FakeRuntime.h"
#include "preferences/AppPreferences.h"
#include "platform/MainExecutor.h"
#include "platform/MemoryUserDefaults.h"
#include "platform/gfx/EglSurfacelessContext.h"
#include "rendering/CanvasComposer.h"
#include "rendering/RenderEngine.h"
#include "streams/CanvasStreamTap.h"
#include "streams/FrameTapHost.h"
#include "streams/NDIReceiver.h"
#include "streams/OMTReceiver.h"
#include "streams/StreamOutputController.h"

#include <gtest/gtest.h>

#include <thread>

namespace kel::streams {
namespace {

// 64×36 keeps frames small while keeping a 16:9 shape.
constexpr int kWidth = 64;
constexpr int kHeight = 36;

// A canvas whose top row is red and the rest blue (recipes count rows from the
// bottom, so the top row is the last one).
class RedTopRowComposer final : public rendering::CanvasComposer {
public:
    // Crops a blue image to the whole canvas and lays a one-row red strip at y = height − 1, the
    // top row, over it.
    gfx::Image compose(const rendering::RenderStateSnapshot&, double width, double height, double) override
    {
        const gfx::Image blue = gfx::Image::constantColor({0, 0, 1, 1}).cropped({0, 0, width, height});
        return gfx::Image::constantColor({1, 0, 0, 1}).cropped({0, height - 1, width, 1}).sourceOver(blue);
    }
};

// The 8-step margins allow for rounding as colours pass through both runtimes.
bool isRed(const std::uint8_t* bgra)
{
    return bgra[0] < 8 && bgra[1] < 8 && bgra[2] > 247;
}

bool isBlue(const std::uint8_t* bgra)
{
    return bgra[0] > 247 && bgra[1] < 8 && bgra[2] < 8;
}

// Polls every millisecond and gives up after 30 seconds, returning false.
template <typename Condition>
bool eventually(Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST(EngineTapToRuntime, TheCanvasReachesBothRuntimesAndComesBackUpright)
{
    test::FakeRuntime ndi(test::bundleRuntimePath("libndi.so"));
    test::FakeRuntime omt(test::bundleRuntimePath("libomt.so"));
    ndi.fn<decltype(fake_ndi_reset)>("fake_ndi_reset")();
    omt.fn<decltype(fake_omt_reset)>("fake_omt_reset")();

    auto executor = std::make_shared<ManualExecutor>();
    rendering::RenderEngine::Dependencies dependencies;
    dependencies.contextFactory = [] { return gfx::EglSurfacelessContext::create(); };
    dependencies.composerFactory = [](gfx::Renderer&, const MediaClock&) {
        return std::make_unique<RedTopRowComposer>();
    };
    dependencies.mainExecutor = executor;
    auto engine = std::make_shared<rendering::RenderEngine>(std::move(dependencies));
    if (!engine->metalDevice())
        GTEST_SKIP() << "no EGL surfaceless context on this machine";
    engine->setLogicalCanvasSize(kWidth, kHeight);
    // An empty snapshot is enough, because the composer ignores its state.
    engine->stateStore()->store(rendering::RenderStateSnapshot{});

    // Both outputs are switched on in memory-only defaults, so the controller starts an NDI and an
    // OMT sender.
    MemoryUserDefaults defaults({{"ndiOutputEnabled", true}, {"omtOutputEnabled", true}});
    preferences::AppPreferences preferences(defaults);
    RenderEngineFrameTapHost host(engine);
    auto controller = StreamOutputController::create(host, preferences, executor);
    controller->tap()->flush();
    executor->drain();
    ASSERT_TRUE(controller->tap()->isAcceptingFrames());

    // The senders are on the network now: receive them back.
    auto ndiReceiver = NDIReceiver::create("FAKEHOST (Kelvarin Server)");
    auto omtReceiver = OMTReceiver::create("fakehost (Kelvarin Server)");
    ASSERT_NE(ndiReceiver, nullptr);
    ASSERT_NE(omtReceiver, nullptr);

    // Ticks the engine synchronously on its own queue, then flushes the tap so the frame is sent
    // before the next poll.
    auto tick = [&] {
        engine->queue().sync([&] { engine->tick(); });
        controller->tap()->flush();
    };
    ASSERT_TRUE(eventually([&] {
        tick();
        return ndiReceiver->latestPixelBuffer() && omtReceiver->latestPixelBuffer();
    }));

    FakeSentFrame ndiFrame{};
    FakeSentFrame omtFrame{};
    // Index 0 reads the first frame each fake recorded as sent.
    ASSERT_TRUE(ndi.fn<decltype(fake_ndi_sent)>("fake_ndi_sent")(0, &ndiFrame));
    ASSERT_TRUE(omt.fn<decltype(fake_omt_sent)>("fake_omt_sent")(0, &omtFrame));
    for (const auto& frame : {ndiFrame, omtFrame}) {
        EXPECT_EQ(frame.width, kWidth);
        EXPECT_EQ(frame.height, kHeight);
        EXPECT_EQ(frame.fourCC, 0x41524742u);
        EXPECT_EQ(frame.frameRateN, 30);
        EXPECT_EQ(frame.frameRateD, 1);
    }
    // Equal checksums show the tap gave both runtimes identical bytes.
    EXPECT_EQ(ndiFrame.checksum, omtFrame.checksum);

    for (const auto& received : {ndiReceiver->latestPixelBuffer(), omtReceiver->latestPixelBuffer()}) {
        ASSERT_EQ(received->width(), kWidth);
        ASSERT_EQ(received->height(), kHeight);
        // Row 0 of a received buffer is its top row, so red there and blue below mean the canvas
        // came back upright.
        EXPECT_TRUE(isRed(received->row(0) + 4 * (kWidth / 2)));
        EXPECT_TRUE(isBlue(received->row(kHeight / 2) + 4 * (kWidth / 2)));
        EXPECT_TRUE(isBlue(received->row(kHeight - 1)));
    }

    // Tears down controller, receivers and engine in that order, so both fakes have destroyed
    // their senders before the counts are read.
    controller->shutdown();
    ndiReceiver.reset();
    omtReceiver.reset();
    engine.reset();
    EXPECT_EQ(ndi.ndiCount("senders_destroyed"), 1);
    EXPECT_EQ(omt.omtCount("senders_destroyed"), 1);
}

}  // namespace
}  // namespace kel::streams
