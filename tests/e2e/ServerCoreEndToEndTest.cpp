// The whole core over loopback sACN: packets in, pixels out.
#include "app/core/ServerCore.h"
#include "preferences/AppPreferences.h"
#include "control/AppState.h"
#include "e2e/E2EHelpers.h"
#include "platform/MainExecutor.h"
#include "platform/MainTimer.h"
#include "platform/SerialQueue.h"
#include "platform/WorkerPool.h"
#include "platform/sacn/SocketHub.h"
#include "rendering/MetalOutputSurface.h"
#include "rendering/OffscreenSurfaceTarget.h"
#include "rendering/RenderEngine.h"
#include "shaders/source/ShaderMediaSource.h"
#include "shaders/vet/ShaderVetService.h"
#include "support/E131PacketBuilder.h"
#include "support/TempDir.h"
#include "support/UdpSender.h"
#include "support/core/LoopbackCore.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cerrno>
#include <map>
#include <thread>
#include <utility>

namespace kel::test {
namespace {

using control::LayerChannel;
using control::LayerID;
using control::MasterChannel;

constexpr int kWidth = 64;
constexpr int kHeight = 36;

class ServerCoreEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_core = std::make_unique<app::ServerCore>(canvasCoreOptions(m_dir.path(), kWidth, kHeight, m_executor, m_timer));
        m_target = std::make_shared<rendering::OffscreenSurfaceTarget>(rendering::DrawableSize{kWidth, kHeight});
        m_target->setCaptureFrames(true);
        m_core->mainOutputSurface()->attach(m_target);
        m_core->renderEngine()->attachOutputSurface(m_core->mainOutputSurface());

        writeSolidPng(m_dir / "red.png", 16, 16, 255, 0, 0);
        auto& state = *m_core->appState();
        state.libraryStore().setAsset(rendering::MediaAsset::image(m_dir / "red.png"), std::nullopt, 1);
        for (const auto layer : control::kLayerIDs)
            state.reconcileLayerSource(layer);
        state.applyPlaybackRates();
        state.requestRenderSnapshot();
    }

    void TearDown() override
    {
        if (m_core)
            m_core->shutdown();
    }

    // Universe 1 with these slots changed; every packet carries all slots
    // sent so far and the next sequence number.
    void send(const std::map<std::size_t, std::uint8_t>& slots)
    {
        for (const auto& [slot, value] : slots)
            m_levels[slot] = value;
        E131PacketBuilder packet;
        packet.universe(1).sequence(m_sequence++);
        for (const auto& [slot, value] : m_levels)
            packet.level(slot, value);
        ASSERT_TRUE(m_sender.send(packet.build(), "127.0.0.1", m_core->sacnHub()->localPort()));
    }

    // Runs main-thread work until the condition holds.
    void drainUntil(const std::function<bool()>& condition)
    {
        ASSERT_TRUE(waitUntil([&] {
            m_executor->drain();
            return condition();
        })) << "the core never got there";
    }

    // Waits until a snapshot newer than the one shown is stored, then renders
    // one frame and returns it.
    std::shared_ptr<const PixelBuffer> renderNewFrame()
    {
        auto& store = *m_core->renderEngine()->stateStore();
        drainUntil([&] { return store.read().version > m_shownVersion && !m_core->appState()->isSnapshotPushInFlight(); });
        m_shownVersion = store.read().version;
        auto& engine = *m_core->renderEngine();
        engine.queue().sync([&] { engine.tick(); });
        return m_target->lastCapturedFrame();
    }

    // The first frame with a snapshot that shows the picture, rendered again
    // until its centre is `rgb`: the picture is decoded in the background
    // and shows a few ticks later.
    std::shared_ptr<const PixelBuffer> renderUntilCentreShows(const std::array<int, 3>& rgb)
    {
        auto frame = renderNewFrame();
        auto& engine = *m_core->renderEngine();
        EXPECT_TRUE(waitUntil([&] {
            if (frame && near(rgbAt(*frame, kWidth / 2, kHeight / 2), rgb))
                return true;
            engine.queue().sync([&] { engine.tick(); });
            frame = m_target->lastCapturedFrame();
            return false;
        })) << "the picture never showed";
        return frame;
    }

    control::ChannelValue layerValue(LayerChannel channel) { return m_core->appState()->value(LayerID::l1, channel); }
    control::ChannelValue masterValue(MasterChannel channel)
    {
        return control::valueOf(m_core->appState()->masterState().values, channel);
    }

    TempDir m_dir;
    std::shared_ptr<ManualExecutor> m_executor = std::make_shared<ManualExecutor>();
    std::shared_ptr<ManualMainTimer> m_timer = std::make_shared<ManualMainTimer>();
    std::unique_ptr<app::ServerCore> m_core;
    std::shared_ptr<rendering::OffscreenSurfaceTarget> m_target;
    UdpSender m_sender;
    std::map<std::size_t, std::uint8_t> m_levels;
    std::uint8_t m_sequence = 1;
    std::uint64_t m_shownVersion = 0;
};

TEST_F(ServerCoreEndToEndTest, ConsoleLevelsReachThePixels)
{
    send({{1, 255}, {31, 255}, {35, 1}});
    drainUntil([&] {
        return masterValue(MasterChannel::intensity) == 255 && layerValue(LayerChannel::intensity) == 255
               && layerValue(LayerChannel::librarySelect) == 1;
    });
    auto frame = renderUntilCentreShows({255, 0, 0});
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->width(), kWidth);

    send({{31, 128}});
    drainUntil([&] { return layerValue(LayerChannel::intensity) == 128; });
    frame = renderNewFrame();
    EXPECT_TRUE(near(rgbAt(*frame, kWidth / 2, kHeight / 2), {128, 0, 0}));

    send({{1, 0}});
    drainUntil([&] { return masterValue(MasterChannel::intensity) == 0; });
    frame = renderNewFrame();
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x)
            ASSERT_TRUE(near(rgbAt(*frame, x, y), {0, 0, 0}, 0)) << x << ", " << y;
    }
}

TEST_F(ServerCoreEndToEndTest, SixteenBitIntensityPersonality)
{
    m_core->preferences().dmxPersonality.set(remote::DMXPersonality::intensity16bit);
    send({{1, 0x80}, {2, 0x00}, {31, 0xFF}, {32, 0xFF}, {36, 1}});
    drainUntil([&] {
        return masterValue(MasterChannel::intensity) == 32768 && layerValue(LayerChannel::intensity) == 65535
               && layerValue(LayerChannel::librarySelect) == 1;
    });
    auto frame = renderUntilCentreShows({128, 0, 0});
    ASSERT_NE(frame, nullptr);
}

// Shader layers get real sources; the vet helper starts with the first
// shader, not before, and is gone once the core shut down.
TEST_F(ServerCoreEndToEndTest, AShaderLayerIsDrawnAndShutdownLeavesNoHelper)
{
    auto& state = *m_core->appState();
    for (const auto& [layer, source] : state.layerShaderSources())
        EXPECT_NE(std::dynamic_pointer_cast<shaders::ShaderMediaSource>(source), nullptr) << control::caseName(layer);
    const auto vet = m_core->shaderVetService();
    ASSERT_NE(vet, nullptr);

    send({{1, 255}, {31, 255}, {35, 1}});
    drainUntil([&] { return layerValue(LayerChannel::librarySelect) == 1; });
    ASSERT_NE(renderNewFrame(), nullptr);
    EXPECT_EQ(vet->statistics().helperStarts, 0u);
    EXPECT_EQ(vet->helperProcessId(), 0);

    // Top half green, bottom half blue.
    const auto shader = std::filesystem::path(KEL_SOURCE_DIR) / "tests/shaders/render-fixtures/halves.fs";
    state.libraryStore().setAsset(rendering::MediaAsset::fromFile(shader), std::nullopt, 2);
    send({{35, 2}});
    drainUntil([&] { return layerValue(LayerChannel::librarySelect) == 2; });
    // Nothing is drawn until the helper passed the program.
    std::shared_ptr<const PixelBuffer> frame;
    ASSERT_TRUE(waitUntil([&] {
        m_executor->drain();
        auto& engine = *m_core->renderEngine();
        engine.queue().sync([&] { engine.tick(); });
        frame = m_target->lastCapturedFrame();
        return frame && near(rgbAt(*frame, kWidth / 2, 2), {0, 255, 0});
    }));
    EXPECT_TRUE(near(rgbAt(*frame, kWidth / 2, kHeight - 3), {0, 0, 255}));
    EXPECT_EQ(vet->statistics().helperStarts, 1u);
    const pid_t helper = vet->helperProcessId();
    ASSERT_GT(helper, 0);

    m_core->shutdown();
    EXPECT_EQ(SerialQueue::runningCount(), 0);
    EXPECT_EQ(vet->helperProcessId(), 0);
    // Killed at once and reaped off the shutdown: soon no such process, not
    // even a zombie.
    EXPECT_TRUE(waitUntil([&] { return ::kill(helper, 0) == -1 && errno == ESRCH; }));
}

// File loads ask for their vet on the load queue, where the preferences must
// not be read: the size they see is a copy that follows the preferences.
TEST_F(ServerCoreEndToEndTest, ShaderSourcesSeeTheCanvasSizeOfThePreferences)
{
    const auto canvasSize = m_core->shaderSourceOptions().canvasSize;
    ASSERT_TRUE(canvasSize);
    EXPECT_EQ(canvasSize(), (std::pair<int, int>{kWidth, kHeight}));
    m_core->preferences().canvasWidth.set(1280);
    m_core->preferences().canvasHeight.set(720);
    std::pair<int, int> seen;
    std::thread([&] { seen = canvasSize(); }).join();
    EXPECT_EQ(seen, (std::pair<int, int>{1280, 720}));
}

TEST_F(ServerCoreEndToEndTest, ShutdownWithABuildRequestedLeavesNoQueueRunning)
{
    m_core->appState()->requestRenderSnapshot();
    // A thumbnail on its way as well.
    m_core->appState()->assignAsset(2, m_dir / "red.png");
    send({{31, 9}});
    m_core->shutdown();
    EXPECT_EQ(SerialQueue::runningCount(), 0);
    EXPECT_TRUE(WorkerPool::runningLabels().empty());
}

}  // namespace
}  // namespace kel::test
