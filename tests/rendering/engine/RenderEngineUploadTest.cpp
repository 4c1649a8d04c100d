/*
 * Checks uploading video frames ahead of use on a shared context, and the fallback to uploading on
 * the render thread when that context cannot be made. UploadingEngine stores one snapshot with a
 * still video layer and a tap. Each tick() runs one engine tick on the render queue and then
 * advances a manual clock. Ahead uploads happen off the render thread at their own pace, so
 * eventually polls the statistics until the upload counters reach a target.
 */
#include "UploadTestSources.h"

#include "platform/LogCapture.h"
#include "platform/MainExecutor.h"
#include "platform/MediaClock.h"
#include "platform/gfx/EglSurfacelessContext.h"
#include "platform/gfx/GlError.h"
#include "rendering/RenderEngine.h"
#include "support/RecordingFrameTap.h"
#include "support/rendering/RenderScenes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace kel::test {
namespace {

using rendering::RenderEngine;

// The canvas and the source frames have the same size, so tap bytes can be compared with source
// bytes directly.
constexpr int kWidth = 64;
constexpr int kHeight = 36;

// An engine with the layer compositor on a small canvas, one video layer and
// a tap, driven tick by tick.
class UploadingEngine {
public:
    // With refuseSharing, the upload context factory throws, so the engine must run without an
    // upload thread.
    explicit UploadingEngine(bool refuseSharing)
        : m_source(std::make_shared<StillVideoSource>(distinctiveFrame(kWidth, kHeight, 0)))
        , m_tap(std::make_shared<RecordingFrameTap>(1))
    {
        RenderEngine::Dependencies deps;
        deps.contextFactory = [] { return gfx::EglSurfacelessContext::create(); };
        if (refuseSharing) {
            deps.uploadContextFactory = [](gfx::GlContext&) -> std::unique_ptr<gfx::GlContext> {
                throw gfx::GlError("the test driver refuses to share");
            };
        }
        deps.mediaClock = m_clock;
        deps.mainExecutor = std::make_shared<ManualExecutor>();
        // Held at full so the tap frame keeps the canvas size that the byte comparisons need.
        deps.heldScaleTier = rendering::RenderScaleTier::full;
        m_engine = std::make_unique<RenderEngine>(std::move(deps));
        m_engine->setLogicalCanvasSize(kWidth, kHeight);
        RenderEngine* raw = m_engine.get();
        // setFrameTap runs on the render queue; the raw pointer stays valid because m_engine
        // outlives the task.
        m_engine->queue().post([raw, tap = m_tap] { raw->setFrameTap(tap); });
        rendering::RenderStateSnapshot snapshot;
        snapshot.master = neutralMaster();
        snapshot.layers[control::LayerID::l1] =
            neutralLayer(std::shared_ptr<rendering::VideoFrameSource>(m_source));
        snapshot.hasDynamicVideo = true;
        m_engine->stateStore()->store(std::move(snapshot));
    }

    // One tick; the tap frame it delivered, as packed bytes.
    std::vector<std::uint8_t> tick()
    {
        // The tick runs synchronously on the render queue; the clock then moves on by one 30 Hz
        // frame so the next tick sees a later media time.
        m_engine->queue().sync([this] { m_engine->tick(); });
        m_clock->advance(1.0 / 30.0);
        const auto frame = m_tap->latestFrame();
        // Empty when the tap has no frame, which never equals a real frame's bytes.
        return frame ? packedBytes(*frame) : std::vector<std::uint8_t>{};
    }
    RenderEngine::Statistics stats()
    {
        RenderEngine::Statistics s;
        m_engine->queue().sync([&] { s = m_engine->statistics(); });
        return s;
    }
    StillVideoSource& source() { return *m_source; }

private:
    std::shared_ptr<ManualMediaClock> m_clock = std::make_shared<ManualMediaClock>(100.0);
    std::shared_ptr<StillVideoSource> m_source;
    std::shared_ptr<RecordingFrameTap> m_tap;
    std::unique_ptr<RenderEngine> m_engine;
};

// Polls the engine's statistics with a generous hang guard.
template <typename Condition>
bool eventually(UploadingEngine& engine, Condition condition)
{
    // A generous deadline, polled once per millisecond, so a slow machine passes and a stuck
    // upload fails.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition(engine.stats())) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The first tick makes the engine watch the source; showing a new frame then leads to an ahead
// upload. Two ticks must both show that frame while taking the upload only once and uploading
// nothing again.
TEST(RenderEngineUpload, AVideoFrameUploadedAheadReachesTheTapUnchangedAndIsUploadedOnce)
{
    UploadingEngine engine(false);
    ASSERT_TRUE(engine.stats().hasUploadThread);
    engine.tick();  // the engine now watches the layer's source
    const auto next = distinctiveFrame(kWidth, kHeight, 1);
    engine.source().show(next);
    // The first frame was uploaded once, on one thread or the other; the next
    // one can only have been uploaded ahead, since no tick asked for it yet.
    ASSERT_TRUE(eventually(engine, [](const RenderEngine::Statistics& s) {
        return s.uploadsAhead + s.uploadsOnRenderThread == 2;
    }));
    const auto before = engine.stats();

    EXPECT_EQ(engine.tick(), packedBytes(*next));
    EXPECT_EQ(engine.tick(), packedBytes(*next));

    const auto after = engine.stats();
    // The first tick takes the prepared upload; the second reuses it, so taken grows by exactly 1.
    EXPECT_EQ(after.uploadsTaken - before.uploadsTaken, 1u);
    EXPECT_EQ(after.uploadsOnRenderThread, before.uploadsOnRenderThread);
    EXPECT_EQ(after.uploadsAhead, before.uploadsAhead) << "a frame already uploaded was uploaded again";
}

// Two engines, one refused a shared context and one with it, see the same three frames. Their tap
// bytes must match the source exactly and each other.
TEST(RenderEngineUpload, WithoutASharedContextFramesAreUploadedOnTheRenderThreadAndLookTheSame)
{
    LogCapture log;
    UploadingEngine fallback(true);
    UploadingEngine ahead(false);
    ASSERT_FALSE(fallback.stats().hasUploadThread);

    for (int seed = 0; seed < 3; ++seed) {
        const auto frame = distinctiveFrame(kWidth, kHeight, seed);
        fallback.source().show(frame);
        ahead.source().show(frame);
        // Seed 0 is shown before any tick, so nothing is watched yet; from seed 1 on, the ahead
        // engine must finish seed + 1 uploads before its tick.
        if (seed > 0) {
            ASSERT_TRUE(eventually(ahead, [seed](const RenderEngine::Statistics& s) {
                return s.uploadsAhead + s.uploadsOnRenderThread == static_cast<std::uint64_t>(seed + 1);
            }));
        }
        const auto expected = packedBytes(*frame);
        EXPECT_EQ(fallback.tick(), expected) << seed;
        EXPECT_EQ(ahead.tick(), expected) << seed;
    }

    // All three frames of the fallback engine were uploaded on the render thread.
    EXPECT_EQ(fallback.stats().uploadsOnRenderThread, 3u);
    EXPECT_GE(ahead.stats().uploadsTaken, 2u);
    int warnings = 0;
    for (const auto& line : log.linesOf("RenderEngine")) {
        if (line.level == spdlog::level::warn && line.text.find("the test driver refuses to share") != std::string::npos)
            ++warnings;
    }
    // The refused share is logged once as a warning, not once per frame.
    EXPECT_EQ(warnings, 1);
}

}  // namespace
}  // namespace kel::test
