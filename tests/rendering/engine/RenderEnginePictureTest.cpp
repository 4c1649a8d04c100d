#include "EngineFixture.h"

#include "platform/WorkerPool.h"
#include "platform/images/ImageFileDecoder.h"
#include "rendering/LayerCanvasComposer.h"
#include "support/rendering/RenderScenes.h"

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

namespace kel::test {
namespace {

using namespace std::chrono_literals;

// A decoder that holds every decode until released, so a picture stays
// "being decoded" for as long as a test wants, whatever the machine's speed.
// Gives an 8 × 8 red picture. Never holds for more than a minute, so a render
// thread that wrongly waits for it ends the test instead of hanging it.
class HeldDecoder {
public:
    Result<images::DecodedImage> decode(const std::filesystem::path&, int)
    {
        std::unique_lock lock(m_mutex);
        ++m_started;
        m_changed.notify_all();
        m_changed.wait_for(lock, 60s, [this] { return m_released; });
        ++m_returned;
        images::DecodedImage red{8, 8, {}};
        for (int i = 0; i < 64; ++i)
            red.rgba.insert(red.rgba.end(), {255, 0, 0, 255});
        return red;
    }
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }
    bool waitUntilStarted()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 30s, [this] { return m_started > 0; });
    }
    int started() const
    {
        std::lock_guard lock(m_mutex);
        return m_started;
    }
    int returned() const
    {
        std::lock_guard lock(m_mutex);
        return m_returned;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_released = false;
    int m_started = 0;
    int m_returned = 0;
};

class RenderEnginePicture : public EngineFixture {
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        m_composerFactory = [this](gfx::Renderer& renderer, const MediaClock& clock) {
            return std::make_unique<rendering::LayerCanvasComposer>(
                renderer, clock, m_decoding,
                [this](const std::filesystem::path& path, int side) { return m_decoder.decode(path, side); });
        };
    }
    void TearDown() override
    {
        m_decoder.release();
        EngineFixture::TearDown();
        m_decoding.shutdown();
    }

    // Returns once every task posted to the one decoding worker before has
    // run: the decode has handed its result over.
    void drainDecoding()
    {
        std::promise<void> drained;
        ASSERT_TRUE(m_decoding.post([&] { drained.set_value(); }));
        ASSERT_EQ(drained.get_future().wait_for(30s), std::future_status::ready);
    }

    rendering::RenderStateSnapshot pictureOnL1()
    {
        rendering::RenderStateSnapshot snapshot;
        snapshot.master = neutralMaster();
        snapshot.layers[control::LayerID::l1] = neutralLayer(rendering::ImageFileSource{"/show/panorama.png"});
        return snapshot;
    }

    HeldDecoder m_decoder;  // outlives the pool: its worker may be inside it
    WorkerPool m_decoding{"test.pictures", 1};
};

TEST_F(RenderEnginePicture, APictureBeingDecodedLeavesEveryTickDeliveringAndShowsAtTheTickAfter)
{
    const Output output = attachOutput(64, 36);
    storeSnapshot(pictureOnL1());
    tick();
    ASSERT_TRUE(m_decoder.waitUntilStarted());

    tick(10);
    EXPECT_EQ(m_decoder.returned(), 0) << "every tick ran while the decode was held";
    EXPECT_EQ(stats().surfaceFramesPresented, 11u);
    const auto waiting = output.target->lastCapturedFrame();
    ASSERT_TRUE(waiting);
    EXPECT_TRUE(isColor(*waiting, 32, 18, kBlack, 0)) << "nothing drawn for the picture yet";

    m_decoder.release();
    drainDecoding();
    tick();  // the snapshot is unchanged and static: the canvas must not be reused
    const auto shown = output.target->lastCapturedFrame();
    ASSERT_TRUE(shown);
    EXPECT_TRUE(isColor(*shown, 32, 18, kRed)) << "the picture, fitted to the full height";
    EXPECT_TRUE(isColor(*shown, 2, 18, kBlack, 0)) << "beside the square picture";
    EXPECT_EQ(m_decoder.started(), 1) << "decoded once";

    const std::uint64_t compositions = stats().compositions;
    tick(3);
    EXPECT_EQ(stats().compositions, compositions) << "a complete static canvas is reused again";
}

}  // namespace
}  // namespace kel::test
