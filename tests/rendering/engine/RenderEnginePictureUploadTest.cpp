#include "EngineFixture.h"

#include "platform/WorkerPool.h"
#include "platform/gfx/Texture.h"
#include "rendering/ImageCache.h"
#include "rendering/LayerCanvasComposer.h"
#include "support/rendering/RenderScenes.h"

#include <chrono>
#include <thread>

namespace kel::test {
namespace {

using namespace std::chrono_literals;

// Pictures larger than one tick's budget, in one cue on three layers: every
// tick is watched for the texture storage it makes, where textures are made.
class RenderEnginePictureUpload : public EngineFixture {
protected:
    static constexpr int kWidth = 4096;  // 32 MiB a picture: two bands
    static constexpr int kHeight = 2048;

    void SetUp() override
    {
        EngineFixture::SetUp();
        m_composerFactory = [this](gfx::Renderer& renderer, const MediaClock& clock) {
            return std::make_unique<rendering::LayerCanvasComposer>(
                renderer, clock, m_decoding, [](const std::filesystem::path& path, int) {
                    // Red, green or blue by the file name's first letter.
                    const int channel = path.filename().string()[0] == 'r' ? 0 : path.filename().string()[0] == 'g' ? 1 : 2;
                    images::DecodedImage picture{kWidth, kHeight, {}};
                    picture.rgba.assign(std::size_t(kWidth) * kHeight * 4, 0);
                    for (std::size_t i = 0; i < picture.rgba.size(); i += 4) {
                        picture.rgba[i + std::size_t(channel)] = 255;
                        picture.rgba[i + 3] = 255;
                    }
                    return Result<images::DecodedImage>(std::move(picture));
                });
        };
    }
    void TearDown() override
    {
        EngineFixture::TearDown();
        m_decoding.shutdown();
    }

    // One tick, and the texture storage the render thread made in it.
    std::uint64_t tickMaking()
    {
        std::uint64_t made = 0;
        engine().queue().sync([&] {
            const std::uint64_t before = gfx::Texture::bytesMadeOnThisThread();
            m_engine->tick();
            made = gfx::Texture::bytesMadeOnThisThread() - before;
        });
        m_clock->advance(1.0 / 30.0);
        return made;
    }

    WorkerPool m_decoding{"test.pictures", 2};
};

TEST_F(RenderEnginePictureUpload, NoTickMakesMoreThanOneBandWhenThreeLargePicturesArriveTogether)
{
    const Output output = attachOutput(64, 36);
    rendering::RenderStateSnapshot snapshot;
    snapshot.master = neutralMaster();
    snapshot.layers[control::LayerID::l1] = neutralLayer(rendering::ImageFileSource{"/show/red.png"});
    snapshot.layers[control::LayerID::l2] = neutralLayer(rendering::ImageFileSource{"/show/green.png"});
    snapshot.layers[control::LayerID::l3] = neutralLayer(rendering::ImageFileSource{"/show/blue.png"});
    // The top layer half transparent, so that the frame shows two pictures.
    snapshot.layers[control::LayerID::l3].intensity = 0.5;
    storeSnapshot(snapshot);

    // Bounded in wall time; a tick every 5 ms leaves the decoders and the
    // upload thread the machine meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    std::uint64_t largest = 0;
    int ticks = 0;
    bool shown = false;
    while (!shown && std::chrono::steady_clock::now() < deadline) {
        largest = std::max(largest, tickMaking());
        ++ticks;
        const auto frame = output.target->lastCapturedFrame();
        shown = frame && isColor(*frame, 32, 18, {0, 128, 128}, 6);
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(shown) << "green under half-transparent blue, within a minute";
    EXPECT_LE(largest, rendering::ImageCache::kUploadBandBytes)
        << "the most texture storage one tick made, over " << ticks << " ticks";
}

}  // namespace
}  // namespace kel::test
