/*
 * Checks how the engine shows pictures that decode on a worker pool while its ticks keep running.
 * The fixture builds a LayerCanvasComposer whose decodes go to HeldDecoder, which blocks each
 * decode until the test releases it, and some sources are GatedVideo, whose frame appears only
 * once opened. A test stores a snapshot naming a source on layer L1, ticks, releases the decoder,
 * waits with drainDecoding() until the result is handed over, and ticks again, reading the centre
 * of the captured frame. The tests cover ticks that keep presenting during a decode, cuts between
 * sources, the limit on holding the last frame, and fades from intensity zero.
 */
#include "EngineFixture.h"

#include "platform/WorkerPool.h"
#include "platform/images/ImageFileDecoder.h"
#include "rendering/LastFrameHold.h"
#include "rendering/LayerCanvasComposer.h"
#include "support/rendering/RenderScenes.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>

namespace kel::test {
namespace {

using namespace std::chrono_literals;

// A decoder that holds every decode until released, so a picture stays
// "being decoded" for as long as a test wants, whatever the machine's speed.
// Gives an 8 × 8 picture, green for a path with "green" in it, else red, and
// fails for a path with "broken" in it. Never holds for more than a minute,
// so a render thread that wrongly waits for it ends the test instead of
// hanging it.
class HeldDecoder {
public:
    // Counts the start and wakes waiters before blocking, so waitUntilStarted() sees a decode that
    // is still held.
    Result<images::DecodedImage> decode(const std::filesystem::path& path, int)
    {
        std::unique_lock lock(m_mutex);
        ++m_started;
        m_changed.notify_all();
        // Returns after 60 s even if never released, and the decode then goes on as if it had
        // been.
        m_changed.wait_for(lock, 60s, [this] { return m_released; });
        ++m_returned;
        const std::string name = path.filename().string();
        // The name is checked only after the hold, so a broken file also fails only once released.
        if (name.find("broken") != std::string::npos)
            return Error{"not a picture"};
        const bool green = name.find("green") != std::string::npos;
        // Appends 64 RGBA pixels for the 8 × 8 picture: green is (0, 255, 0, 255), red (255, 0, 0,
        // 255).
        images::DecodedImage picture{8, 8, {}};
        for (int i = 0; i < 64; ++i)
            picture.rgba.insert(picture.rgba.end(), {std::uint8_t(green ? 0 : 255), std::uint8_t(green ? 255 : 0), 0, 255});
        return picture;
    }
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }
    // Decodes started from now on wait for the next release().
    void hold()
    {
        std::lock_guard lock(m_mutex);
        m_released = false;
    }
    // Returns false if fewer than count decodes have started within 30 s; a held decode already
    // counts.
    bool waitUntilStarted(int count = 1)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 30s, [&] { return m_started >= count; });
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

// A video of one blue 16 × 9 frame that has no frame until opened, as a file
// being opened has none.
class GatedVideo final : public rendering::VideoFrameSource {
public:
    explicit GatedVideo(bool open)
        : m_open(open)
    {
        // The frame is filled once in BGRA order as 255, 0, 0, 255, which is opaque blue.
        auto frame = PixelBuffer::make(PixelFormat::bgra8, 16, 9);
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 16; ++x) {
                std::uint8_t* bgra = frame->row(y) + 4 * x;
                bgra[0] = 255, bgra[1] = 0, bgra[2] = 0, bgra[3] = 255;
            }
        m_frame = std::move(*frame).publish();
    }
    std::shared_ptr<const PixelBuffer> framePixels(double) noexcept override
    {
        // Until open() there is no frame at all; m_open is atomic, so open() and this read need no
        // lock between them.
        return m_open.load() ? m_frame : nullptr;
    }
    void open() { m_open = true; }

private:
    std::shared_ptr<const PixelBuffer> m_frame;
    std::atomic<bool> m_open;
};

class RenderEnginePicture : public EngineFixture {
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        // Every composer the engine makes decodes on the one-worker pool through m_decoder, so the
        // test decides when each picture finishes.
        m_composerFactory = [this](gfx::Renderer& renderer, const MediaClock& clock) {
            return std::make_unique<rendering::LayerCanvasComposer>(
                renderer, clock, m_decoding,
                [this](const std::filesystem::path& path, int side) { return m_decoder.decode(path, side); });
        };
    }
    void TearDown() override
    {
        // Released first so a decode held on the worker returns; the engine goes next and the pool
        // is shut down last.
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
        return onL1(rendering::ImageFileSource{"/show/panorama.png"});
    }
    static rendering::RenderStateSnapshot onL1(rendering::LayerSourceReference source, double intensity = 1)
    {
        rendering::RenderStateSnapshot snapshot;
        snapshot.master = neutralMaster();
        snapshot.layers[control::LayerID::l1] = neutralLayer(std::move(source));
        snapshot.layers[control::LayerID::l1].intensity = intensity;
        return snapshot;
    }
    // The centre of the newest frame `output` showed.
    static std::array<int, 4> centre(const Output& output)
    {
        const auto frame = output.target->lastCapturedFrame();
        // Without a captured frame every channel is -1.
        return frame ? pixel(*frame, frame->width() / 2, frame->height() / 2) : std::array<int, 4>{-1, -1, -1, -1};
    }
    static bool near(const std::array<int, 4>& pixel, std::array<int, 3> rgb)
    {
        // Compares red, green and blue within 3 each; alpha is ignored.
        for (int i = 0; i < 3; ++i)
            if (std::abs(pixel[i] - rgb[i]) > 3)
                return false;
        return true;
    }

    HeldDecoder m_decoder;  // outlives the pool: its worker may be inside it
    WorkerPool m_decoding{"test.pictures", 1};
};

// The decode is held across ten more ticks: all eleven ticks present, the frame stays black, and
// the picture shows at the first tick after the decode hands over.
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
    // The 8 × 8 picture fitted to the 36-row height spans the middle 36 of 64 columns, about
    // 14–49, so column 2 lies beside it.
    EXPECT_TRUE(isColor(*shown, 2, 18, kBlack, 0)) << "beside the square picture";
    EXPECT_EQ(m_decoder.started(), 1) << "decoded once";

    const std::uint64_t compositions = stats().compositions;
    tick(3);
    // With the picture in, the canvas is complete and static, so three more ticks add no
    // composition.
    EXPECT_EQ(stats().compositions, compositions) << "a complete static canvas is reused again";
}

// For each case the first source is brought up fully, the decoder is held and the second source
// stored; eight ticks must each present with the first source's colour, and one tick after the
// release the second source's colour must show.
TEST_F(RenderEnginePicture, ALayerShowsWhatItShowedUntilItsNextSourceIsReadyThenCutsInOneTick)
{
    struct Cut {
        const char* name;
        std::function<rendering::LayerSourceReference()> before;  // ready at once
        std::function<rendering::LayerSourceReference()> after;   // ready at the release
        std::array<int, 3> meanwhile;
        std::array<int, 3> released;
    };
    // Each case has pictures of its own, so none is cached from the one before.
    int round = 0;
    // The path is built when the inner lambda runs, after ++round, so each case decodes new files.
    const auto picture = [&round](const char* colour) {
        return [&round, colour] {
            return rendering::LayerSourceReference(
                rendering::ImageFileSource{"/show/" + std::to_string(round) + "-" + colour + ".png"});
        };
    };
    std::shared_ptr<GatedVideo> gated;
    const auto openVideo = [] { return std::shared_ptr<rendering::VideoFrameSource>(std::make_shared<GatedVideo>(true)); };
    // Keeps the closed video in gated so the release step can open it.
    const auto closedVideo = [&gated] {
        gated = std::make_shared<GatedVideo>(false);
        return std::shared_ptr<rendering::VideoFrameSource>(gated);
    };
    const auto emptySlot = [] { return rendering::LayerSourceReference(rendering::NoSource{}); };
    const Cut cuts[] = {
        {"picture to picture", picture("red"), picture("green"), kRed, kGreen},
        {"video to picture", openVideo, picture("green"), kBlue, kGreen},
        {"picture to video before its first frame", picture("red"), closedVideo, kRed, kBlue},
        {"picture to an empty slot, black at once", picture("red"), emptySlot, kBlack, kBlack},
        {"picture to a file that fails, black once it has", picture("red"), picture("broken"), kRed, kBlack},
    };

    const Output output = attachOutput(64, 36);
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.name);
        ++round;
        // Released so the first source decodes; drainDecoding() waits for its result before the
        // second tick shows it.
        m_decoder.release();
        storeSnapshot(onL1(cut.before()));
        tick();
        drainDecoding();
        tick();
        ASSERT_FALSE(near(centre(output), kBlack)) << "the first source is on";

        // Decodes started from here wait, so the second source stays not ready through the eight
        // ticks.
        m_decoder.hold();
        storeSnapshot(onL1(cut.after()));
        for (int step = 0; step < 8; ++step) {
            const std::uint64_t presented = stats().surfaceFramesPresented;
            tick();
            EXPECT_EQ(stats().surfaceFramesPresented, presented + 1) << "tick " << step;
            const auto shown = centre(output);
            EXPECT_TRUE(near(shown, cut.meanwhile)) << "tick " << step << ": " << shown[0] << "," << shown[1] << ","
                                                    << shown[2];
        }

        m_decoder.release();
        // Opens this case's closed video, if any, then forgets it so the next case starts without
        // one.
        if (gated)
            gated->open();
        gated.reset();
        drainDecoding();
        tick();
        const auto shown = centre(output);
        EXPECT_TRUE(near(shown, cut.released)) << "the tick after the release: " << shown[0] << "," << shown[1] << ","
                                               << shown[2];
    }
}

// The hold counts from the change of source, not the last composition: after the change red stays
// until just under kLimit and black shows just past it.
TEST_F(RenderEnginePicture, AHeldImageGivesWayToNothingAtTheLimitCountedFromTheChange)
{
    const Output output = attachOutput(64, 36);
    m_decoder.release();
    storeSnapshot(onL1(rendering::ImageFileSource{"/show/red.png"}));
    tick();
    drainDecoding();
    tick();
    ASSERT_TRUE(near(centre(output), kRed));
    // The static canvas is shown again, not composed, for longer than the
    // limit: the hold counts from the change.
    m_clock->advance(2 * rendering::LastFrameHold::kLimit);
    tick();

    m_decoder.hold();
    storeSnapshot(onL1(rendering::ImageFileSource{"/show/green.png"}));
    tick();
    EXPECT_TRUE(near(centre(output), kRed)) << "held from the change";
    // kLimit − 0.1 after the change is still held; 0.2 more puts it 0.1 past the limit.
    m_clock->advance(rendering::LastFrameHold::kLimit - 0.1);
    tick();
    EXPECT_TRUE(near(centre(output), kRed)) << "within the limit";
    m_clock->advance(0.2);
    tick();
    EXPECT_TRUE(near(centre(output), kBlack)) << "past the limit, what is ready: nothing";

    m_decoder.release();
    drainDecoding();
    tick();
    EXPECT_TRUE(near(centre(output), kGreen)) << "and the picture as soon as it is";
}

// A picture stored at intensity 0 is decoded at once though not drawn, so at intensity 0.2 its
// first frame shows green near 0.2 × 255 ≈ 51 over black, with no second decode.
TEST_F(RenderEnginePicture, APictureSelectedAtIntensityZeroIsReadyForTheFirstStepOfItsFade)
{
    const Output output = attachOutput(64, 36);
    storeSnapshot(onL1(rendering::ImageFileSource{"/show/green.png"}, 0));
    tick();
    ASSERT_TRUE(m_decoder.waitUntilStarted()) << "decoded at intensity 0";
    tick(3);
    EXPECT_TRUE(near(centre(output), kBlack)) << "not drawn at intensity 0";

    m_decoder.release();
    drainDecoding();
    tick(2);  // the upload, and a tick of nothing new

    storeSnapshot(onL1(rendering::ImageFileSource{"/show/green.png"}, 0.2));
    tick();
    const auto first = centre(output);
    EXPECT_NEAR(first[1], 51, 3) << "the first step of the fade shows the picture";
    EXPECT_NEAR(first[0], 0, 3);
    EXPECT_EQ(m_decoder.started(), 1) << "decoded once";
}

}  // namespace
}  // namespace kel::test
