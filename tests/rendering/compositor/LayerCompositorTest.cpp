/*
 * Drives LayerCompositor on a real GL renderer with fake video, shader and receiver sources,
 * composing RenderStateSnapshots of neutral layers into small canvases and reading pixels back.
 * The fixture builds each compositor on its own manual media clock and a one-thread
 * picture-decoding pool. Tests that need no state from earlier compositions, or want another
 * decoder or a canvas warmer, replace it before composing. Coverage runs from per-layer geometry,
 * crops and filter steps through master settings, every source kind, last-frame holding, canvas
 * warm-up and program compilation counts, with pixel coordinates counted from the bottom left.
 */
#include "rendering/LayerCompositor.h"

#include "CompositorFakes.h"
#include "platform/WorkerPool.h"
#include "rendering/CanvasComposer.h"
#include "platform/gfx/Texture.h"
#include "rendering/LastFrameHold.h"
#include "support/GlTestFixture.h"
#include "support/rendering/RenderScenes.h"

#include <chrono>
#include <cmath>
#include <numbers>
#include <optional>
#include <thread>

namespace kel::rendering {
namespace {

using gfx::Image;
using gfx::Rect;
using kel::test::expectColorNear;
using test::FakeReceiver;
using test::FakeShaderSource;
using test::FakeVideoSource;
using kel::test::neutralLayer;
using kel::test::neutralMaster;
using RGBA = std::array<double, 4>;

// kClear, fully transparent, is what the uncovered parts of a layer image and the margins removed
// by a master crop read back as.
constexpr RGBA kRed{1, 0, 0, 1};
constexpr RGBA kGreen{0, 1, 0, 1};
constexpr RGBA kBlue{0, 0, 1, 1};
constexpr RGBA kWhite{1, 1, 1, 1};
constexpr RGBA kBlack{0, 0, 0, 1};
constexpr RGBA kClear{0, 0, 0, 0};

class LayerCompositorTest : public kel::test::GlTestFixture {
protected:
    void SetUp() override
    {
        GlTestFixture::SetUp();
        freshCompositor();
    }
    // Replaces the compositor, dropping any image, cache or hold the previous one kept; the
    // three-argument constructor leaves decoder and warmer at their defaults.
    void freshCompositor() { m_compositor = std::make_unique<LayerCompositor>(renderer(), m_clock, m_pictureDecoding); }
    void TearDown() override
    {
        // The compositor goes first, while the renderer and GL context it was built on still
        // exist.
        m_compositor.reset();
        GlTestFixture::TearDown();
    }

    LayerCompositor& compositor() { return *m_compositor; }

    // Wraps a pixel buffer in a fake video source that hands out that buffer.
    static LayerSourceReference video(std::shared_ptr<const PixelBuffer> buffer)
    {
        return std::make_shared<FakeVideoSource>(std::move(buffer));
    }
    static LayerSourceReference solid(int w, int h, RGBA colour) { return video(solidBuffer(w, h, colour)); }

    // Starts from neutralMaster so only the listed layers change the output; layers not listed
    // stay absent from the map.
    RenderStateSnapshot snapshot(std::initializer_list<std::pair<control::LayerID, LayerRenderState>> layers)
    {
        RenderStateSnapshot s;
        s.master = neutralMaster();
        for (const auto& [id, state] : layers)
            s.layers[id] = state;
        return s;
    }

    // Composes at media time 0 and reads back the whole w × h canvas.
    Pixels composed(const RenderStateSnapshot& s, int w, int h)
    {
        return read(compositor().compose(s, w, h, 0), {0, 0, double(w), double(h)});
    }

    ManualMediaClock m_clock;
    WorkerPool m_pictureDecoding{"test.pictures", 1};
    std::unique_ptr<LayerCompositor> m_compositor;
};

TEST_F(LayerCompositorTest, FourByThreeOnSixteenByNineShowsTheLowerLayerAtTheSides)
{
    // Sources large enough that the one-pixel soft edge of bilinear
    // sampling stays clear of the sampled points.
    const auto s = snapshot({{control::LayerID::l1, neutralLayer(solid(16, 9, kBlue))},
                             {control::LayerID::l2, neutralLayer(solid(40, 30, kRed))}});
    // The 4:3 red l2 is fitted to the 36-pixel height, so it is 48 wide and spans x 8 to 56 of the
    // 64-wide canvas; the 16:9 blue l1 beneath fills the canvas and shows at x 3 and 60.
    const auto pixels = composed(s, 64, 36);
    expectColorNear(pixels.atRecipe(3, 18), kBlue, 1e-3, "left side");
    expectColorNear(pixels.atRecipe(60, 18), kBlue, 1e-3, "right side");
    expectColorNear(pixels.atRecipe(10, 18), kRed, 1e-3, "fitted left edge");
    expectColorNear(pixels.atRecipe(32, 1), kRed, 1e-3, "full height");
}

TEST_F(LayerCompositorTest, CropsAreClampedAndTinyCropsSkipped)
{
    const Rect canvas{0, 0, 64, 36};
    auto layer = neutralLayer(solid(16, 9, kWhite));
    const std::string plain = compositor().layerImage(layer, canvas, 0).describe();
    // Crops of 0.00005 count as none: the description of the image steps must match the uncropped
    // one exactly.
    layer.cropTop = layer.cropBottom = layer.cropLeft = layer.cropRight = 0.00005;
    EXPECT_EQ(compositor().layerImage(layer, canvas, 0).describe(), plain);

    auto atMost = neutralLayer(solid(16, 9, kWhite));
    // A crop of 0.6 is capped at 0.4, so its extent matches the 0.4 crop and starts at 0.4 × 64 =
    // 25.6, the 16:9 source filling the 64×36 canvas.
    atMost.cropLeft = 0.6;
    auto capped = atMost;
    capped.cropLeft = 0.4;
    EXPECT_EQ(compositor().layerImage(atMost, canvas, 0).extent(), compositor().layerImage(capped, canvas, 0).extent());
    EXPECT_NEAR(compositor().layerImage(atMost, canvas, 0).extent().x, 25.6, 1e-9);

    // Left and right 0.4 keep the middle fifth: x in [25.6, 38.4).
    auto middle = neutralLayer(solid(16, 9, kWhite));
    middle.cropLeft = middle.cropRight = 0.4;
    const auto pixels = read(compositor().layerImage(middle, canvas, 0), canvas);
    expectColorNear(pixels.atRecipe(25, 18), kClear, 1e-3, "x 25.5");
    expectColorNear(pixels.atRecipe(26, 18), kWhite, 1e-3, "x 26.5");
    expectColorNear(pixels.atRecipe(37, 18), kWhite, 1e-3, "x 37.5");
    expectColorNear(pixels.atRecipe(38, 18), kClear, 1e-3, "x 38.5");
}

TEST_F(LayerCompositorTest, ScaleRotationAndPosition)
{
    const Rect square{0, 0, 32, 32};
    auto quadrants = video(paintedBuffer(4, 4, [](int x, int y) -> std::array<double, 4> {
        if (y < 2)
            return x < 2 ? kRed : kGreen;
        return x < 2 ? kBlue : kWhite;
    }));

    auto tiny = neutralLayer(quadrants);
    // Scale 0 is raised to a floor: the fitted 32-wide image comes out 0.32 wide, a hundredth of
    // its size.
    tiny.scale = 0;
    EXPECT_NEAR(compositor().layerImage(tiny, square, 0).extent().width, 0.32, 1e-9);

    // A quarter turn counter-clockwise: the top-left red goes to the bottom left.
    auto turned = neutralLayer(quadrants);
    turned.rotationRadians = std::numbers::pi / 2;
    auto pixels = read(compositor().layerImage(turned, square, 0), square);
    expectColorNear(pixels.atRecipe(8, 8), kRed, 1e-3, "turned red");
    expectColorNear(pixels.atRecipe(24, 8), kBlue, 1e-3, "turned blue");
    expectColorNear(pixels.atRecipe(8, 24), kGreen, 1e-3, "turned green");

    // About the centre of the cropped image: the right half (green over
    // white, centre (24, 16)) turns into a band y 8..24, green on the left.
    turned.cropLeft = 0.5;
    pixels = read(compositor().layerImage(turned, square, 0), square);
    expectColorNear(pixels.atRecipe(12, 16), kGreen, 1e-3, "cropped turned green");
    expectColorNear(pixels.atRecipe(30, 16), kWhite, 1e-3, "cropped turned white");
    expectColorNear(pixels.atRecipe(20, 4), kClear, 1e-3, "below the band");

    // positionX 0.5 moves by half the canvas width, whatever that width is.
    auto moved = neutralLayer(solid(16, 9, kWhite));
    moved.positionX = 0.5;
    // A 16:9 source fills a 16:9 canvas from x 0, so extent.x is the shift itself: 0.5 × 1920 =
    // 960 and 0.5 × 1440 = 720.
    EXPECT_NEAR(compositor().layerImage(moved, {0, 0, 1920, 1080}, 0).extent().x, 960, 1e-6);
    EXPECT_NEAR(compositor().layerImage(moved, {0, 0, 1440, 810}, 0).extent().x, 720, 1e-6);
}

TEST_F(LayerCompositorTest, NeutralThresholdsSkipTheirSteps)
{
    const Rect canvas{0, 0, 16, 9};
    auto state = neutralLayer(solid(16, 9, kWhite));
    // Each value lies within 0.00005 of neutral, and a hue angle of -1 likewise leaves hue out, so
    // none of the five named steps may appear in the description.
    state.hueAngle = -1;
    state.saturation = 1.00005f;
    state.intensity = 0.99995;
    state.red = 1.00005;
    state.blurRadius = 0.00005;
    const std::string text = compositor().layerImage(state, canvas, 0).describe();
    for (const char* step : {"hue", "colorControls", "opacity", "colorMatrix", "blur"})
        EXPECT_EQ(text.find(step), std::string::npos) << step << " in " << text;

    // Values clearly away from neutral must bring every one of the five steps into the
    // description.
    state.hueAngle = 0.1f;
    state.contrast = 1.5f;
    state.intensity = 0.5;
    state.green = 0.5;
    state.blurRadius = 1;
    const std::string all = compositor().layerImage(state, canvas, 0).describe();
    for (const char* step : {"hue", "colorControls", "opacity", "colorMatrix", "blur"})
        EXPECT_NE(all.find(step), std::string::npos) << step << " missing in " << all;

    auto spy = std::make_shared<FakeVideoSource>(solidBuffer(4, 4, kWhite));
    auto off = neutralLayer(spy);
    // At intensity 0 the layer yields no image, and the source's calls counter stays 0, so it is
    // never asked for a frame.
    off.intensity = 0;
    EXPECT_TRUE(compositor().layerImage(off, canvas, 0).isNone());
    EXPECT_EQ(spy->calls, 0);
}

TEST_F(LayerCompositorTest, MasterIntensityAndCrops)
{
    auto s = snapshot({{control::LayerID::l1, neutralLayer(solid(16, 9, kWhite))}});
    // Master intensity 0.5 halves the white layer's colour while alpha stays 1, so the centre
    // reads mid grey.
    s.master.intensity = 0.5;
    expectColorNear(composed(s, 32, 18).atRecipe(16, 9), {0.5, 0.5, 0.5, 1}, 1e-3, "half strength");

    s.master.intensity = 1;
    // On the 32×18 canvas cropLeft 0.25 clears x below 8, and cropTop, capped at 0.4, clears y
    // above 18 × 0.6 = 10.8.
    s.master.cropLeft = 0.25;
    s.master.cropTop = 0.6;  // acts as 0.4
    const auto pixels = composed(s, 32, 18);
    expectColorNear(pixels.atRecipe(2, 2), kClear, 1e-3, "left margin");
    expectColorNear(pixels.atRecipe(16, 16), kClear, 1e-3, "top margin");
    expectColorNear(pixels.atRecipe(16, 4), kWhite, 1e-3, "kept");

    s.master.cropLeft = s.master.cropTop = 0;
    // Half scale leaves the white area 16 wide and the shift is 0.25 × 32 = 8, so the sample at x
    // 24 is covered while x 4 is not.
    s.master.scale = 0.5;
    s.master.rotationRadians = std::numbers::pi;
    s.master.positionX = 0.25;
    const auto moved = composed(s, 32, 18);
    expectColorNear(moved.atRecipe(4, 9), kClear, 1e-3, "uncovered");
    expectColorNear(moved.atRecipe(24, 9), kWhite, 1e-3, "moved right");
}

TEST_F(LayerCompositorTest, MissingLayersAndTinyCanvases)
{
    auto upper = neutralLayer(solid(40, 30, kRed));
    // l2 is absent and l3 sits directly over l1, giving the same 4:3 red band x 8 to 56 as in the
    // side test.
    const auto s = snapshot({{control::LayerID::l1, neutralLayer(solid(16, 9, kBlue))}, {control::LayerID::l3, upper}});
    const auto pixels = composed(s, 64, 36);
    expectColorNear(pixels.atRecipe(3, 18), kBlue, 1e-3);
    expectColorNear(pixels.atRecipe(32, 18), kRed, 1e-3);

    // A width or height of 0.5 gives no image at all rather than a canvas.
    EXPECT_TRUE(compositor().compose(s, 0.5, 36, 0).isNone());
    EXPECT_TRUE(compositor().compose(s, 64, 0.5, 0).isNone());
    // With no layers, the canvas is the opaque black background.
    expectColorNear(composed(snapshot({}), 8, 8).atRecipe(4, 4), kBlack, 1e-3, "empty snapshot is black");
}

TEST_F(LayerCompositorTest, EverySourceKindReachesTheCanvas)
{
    // UYVY packs two pixels into four bytes, so each 640-pixel row holds 320 groups.
    auto uyvy = PixelBuffer::make(PixelFormat::uyvy, 640, 360);
    for (int y = 0; y < 360; ++y)
        for (int i = 0; i < 320; ++i) {
            std::uint8_t* p = uyvy->row(y) + 4 * i;
            p[0] = 90, p[1] = 81, p[2] = 240, p[3] = 81;  // red, BT.601
        }
    // A green 16×9 texture for the fake shader to return as its frame.
    auto shaderTexture = renderer().renderToTexture(Image::constantColor({0, 1, 0, 1}).cropped({0, 0, 16, 9}),
                                                    {0, 0, 16, 9}, gfx::TextureFormat::rgba8);
    auto shader = std::make_shared<FakeShaderSource>(shaderTexture);
    auto videoSource = std::make_shared<FakeVideoSource>(solidBuffer(16, 9, kWhite));

    struct Case {
        const char* name;
        LayerSourceReference source;
        RGBA colour;
    };
    // A receiver with no frame, a null video pointer and NoSource all leave only the black
    // background.
    const Case cases[] = {
        {"ndi bgra", NDIReceiverSource{std::make_shared<FakeReceiver>(solidBuffer(16, 9, kBlue))}, kBlue},
        {"omt uyvy", OMTReceiverSource{std::make_shared<FakeReceiver>(std::move(*uyvy).publish())}, kRed},
        {"video", videoSource, kWhite},
        {"shader", shader, kGreen},
        {"receiver without frame", NDIReceiverSource{std::make_shared<FakeReceiver>(nullptr)}, kBlack},
        {"null video", std::shared_ptr<VideoFrameSource>(), kBlack},
        {"none", NoSource{}, kBlack},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        freshCompositor();  // nothing held from the case before
        const auto s = snapshot({{control::LayerID::l2, neutralLayer(c.source)}});
        // Every source gets media time 7.5; the 2/255 tolerance allows for 8-bit rounding and the
        // UYVY conversion.
        expectColorNear(read(compositor().compose(s, 32, 18, 7.5), {0, 0, 32, 18}).atRecipe(16, 9), c.colour,
                        2.0 / 255);
    }
    // The video saw the composition time, and the shader was asked for the canvas size, not its
    // 16×9 texture size.
    EXPECT_EQ(videoSource->lastTime, 7.5);
    EXPECT_EQ(shader->width, 32);
    EXPECT_EQ(shader->height, 18);
}

TEST_F(LayerCompositorTest, ALayerHoldsItsLastImageWhileItsNextSourceLoadsButNotWhenItFailedOrIsEmpty)
{
    struct Case {
        const char* name;
        LayerSourceReference next;
        RGBA meanwhile;
    };
    // meanwhile is red where the new source is still loading, so the red image before it is held,
    // and black where the source failed or is empty.
    const Case cases[] = {
        {"video before its first frame", std::make_shared<FakeVideoSource>(nullptr), kRed},
        {"video that failed", std::make_shared<FakeVideoSource>(nullptr, true), kBlack},
        {"shader before its first frame", std::make_shared<FakeShaderSource>(Image()), kRed},
        {"shader that failed", std::make_shared<FakeShaderSource>(Image(), true), kBlack},
        {"receiver before its first frame", NDIReceiverSource{std::make_shared<FakeReceiver>(nullptr)}, kRed},
        {"null video", std::shared_ptr<VideoFrameSource>(), kBlack},
        {"none", NoSource{}, kBlack},
    };
    // Composes l2 alone at the given media time and intensity and reads the canvas centre.
    const auto centre = [this](const LayerSourceReference& source, double time, double intensity = 1) {
        auto layer = neutralLayer(source);
        layer.intensity = intensity;
        return read(compositor().compose(snapshot({{control::LayerID::l2, layer}}), 32, 18, time), {0, 0, 32, 18})
            .atRecipe(16, 9);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        freshCompositor();
        // The red frame composed at t 10 is the one held once l2 switches at t 60.
        expectColorNear(centre(solid(16, 9, kRed), 10), kRed, 2.0 / 255);
        // A static canvas is not composed again: the change may come long
        // after the last composition; the limit counts from the change.
        expectColorNear(centre(c.next, 60), c.meanwhile, 2.0 / 255);
        // picturesPending asks for another composition, and is expected true only while a held
        // image stands on the canvas.
        EXPECT_EQ(compositor().picturesPending(), c.meanwhile == kRed) << "a canvas holding an image is composed again";
        expectColorNear(centre(c.next, 60 + LastFrameHold::kLimit), c.meanwhile, 2.0 / 255, "at the limit");
        // The hold still shows at exactly 60 + kLimit and is gone 0.01 s later.
        expectColorNear(centre(c.next, 60.01 + LastFrameHold::kLimit), kBlack, 2.0 / 255, "past the limit");
    }

    freshCompositor();
    const LayerSourceReference loading = std::make_shared<FakeVideoSource>(nullptr);
    centre(solid(16, 9, kRed), 10);
    // Going to intensity 0 while loading discards the held red, so at full intensity 0.1 s later
    // only black remains.
    centre(loading, 10.1, 0);
    expectColorNear(centre(loading, 10.2), kBlack, 2.0 / 255, "a layer taken to intensity 0 holds nothing after");
    centre(solid(16, 9, kRed), 11);
    // A new red frame at t 11 is held again, and intensity 0.5 now dims it to half red.
    const auto held = centre(loading, 11.1, 0.5);
    expectColorNear(held, {0.5, 0, 0, 1}, 3.0 / 255, "the held image takes the layer's settings of now");
}

TEST_F(LayerCompositorTest, ACutToACanvasNeverDrawnShowsTheLayersAsTheyWereUntilItIsWarmedUpElsewhere)
{
    // A shader's frame is a texture, a video's a pixel buffer: a canvas with
    // one in place of the other is a new shape, whose program is built at
    // its first draw.
    const auto textureOf = [this](RGBA colour) {
        // Each texture is a solid 16×9 colour rendered to 8-bit RGBA, for a fake shader to return.
        const Rect area{0, 0, 16, 9};
        return renderer().renderToTexture(Image::fromPixelBuffer(solidBuffer(16, 9, colour)), area,
                                          gfx::TextureFormat::rgba8);
    };
    struct Case {
        const char* name;
        std::optional<LayerSourceReference> before;  // on layer 2; none: the layer was empty
        RGBA meanwhile;
    };
    const Case cases[] = {
        {"a video cut to a shader", solid(16, 9, kRed), kRed},
        {"an empty layer given a shader", std::nullopt, kBlue},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a compositor with the file decoder and a canvas warmer on the fixture's
        // GL context, so canvases of new shapes are warmed up before they are shown.
        m_compositor = std::make_unique<LayerCompositor>(renderer(), m_clock, m_pictureDecoding,
                                                         &images::ImageFileDecoder::decode,
                                                         CanvasWarmer::create(context()));
        // Composes blue l1, plus l2 when a source is given, and reads the canvas centre.
        const auto centre = [this](const std::optional<LayerSourceReference>& l2, double time) {
            auto s = snapshot({{control::LayerID::l1, neutralLayer(solid(16, 9, kBlue))}});
            if (l2)
                s.layers[control::LayerID::l2] = neutralLayer(*l2);
            return read(compositor().compose(s, 32, 18, time), {0, 0, 32, 18}).atRecipe(16, 9);
        };
        expectColorNear(centre(c.before, 0), c.meanwhile, 2.0 / 255, "nothing drawn before: shown at once");

        const LayerSourceReference green = std::make_shared<FakeShaderSource>(textureOf(kGreen));
        // held counts compositions that still showed the old layers; media time rises 1 ms with
        // each try.
        int held = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            const auto shown = centre(green, 0.001 * (held + 1));
            // The green channel reaching 1 means the shader has cut in, since red and blue both
            // have green 0.
            if (std::abs(shown[1] - 1) < 2.0 / 255)
                break;
            expectColorNear(shown, c.meanwhile, 2.0 / 255, "held while the new canvas warms up");
            EXPECT_TRUE(compositor().picturesPending()) << "composed again until the cut";
            ++held;
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the warm-up never ended";
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_GE(held, 1) << "the first composition after the change holds";

        const LayerSourceReference white = std::make_shared<FakeShaderSource>(textureOf(kWhite));
        // White has the same shape as green, a shader on l2 over a video on l1, so it shows on the
        // first composition.
        expectColorNear(centre(white, 1), kWhite, 2.0 / 255, "a canvas of a shape drawn before cuts at once");
    }
}

TEST_F(LayerCompositorTest, APictureReadyAtIntensityZeroHasItsFadeWarmedUpAndShowsFromTheFirstStep)
{
    // Every path decodes to a 16×9 RGBA image with green and alpha at 255, that is, opaque green.
    const ImageCache::Decoder green = [](const std::filesystem::path&, int) -> Result<images::DecodedImage> {
        std::vector<std::uint8_t> rgba(16 * 9 * 4, 0);
        for (std::size_t i = 0; i < rgba.size(); i += 4)
            rgba[i + 1] = rgba[i + 3] = 255;
        return images::DecodedImage{16, 9, std::move(rgba)};
    };
    auto warmer = CanvasWarmer::create(context());
    ASSERT_TRUE(warmer);
    // A reference kept before the warmer moves into the compositor, so the test can poll which
    // shapes it has warmed.
    const CanvasWarmer& warmed = *warmer;
    m_compositor = std::make_unique<LayerCompositor>(renderer(), m_clock, m_pictureDecoding, green, std::move(warmer));
    const auto at = [this](double intensity) {
        auto picture = neutralLayer(ImageFileSource{"/fade.png"});
        picture.intensity = intensity;
        return snapshot({{control::LayerID::l1, neutralLayer(solid(16, 9, kRed))}, {control::LayerID::l2, picture}});
    };
    const Rect area{0, 0, 32, 18};
    const auto centre = [&](const Image& canvas) { return read(canvas, area).atRecipe(16, 9); };
    // composeWithPictures is given 30 s for pictures; at intensity 0 the picture is decoded yet
    // only the red l1 shows.
    expectColorNear(centre(compositor().composeWithPictures(at(0), 32, 18, 0, std::chrono::seconds(30))), kRed,
                    2.0 / 255, "at intensity 0, the picture decoded but not drawn");

    // The same canvases from a compositor of its own, for their shapes.
    LayerCompositor plain(renderer(), m_clock, m_pictureDecoding, green);
    // A second compositor without a warmer composes the fade's 0.5 and 1 canvases only to learn
    // their shapes for the poll below.
    const Image half = plain.composeWithPictures(at(0.5), 32, 18, 0, std::chrono::seconds(30));
    const Image full = plain.composeWithPictures(at(1), 32, 18, 0, std::chrono::seconds(30));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Waits, up to 30 s, for the warmer to report both shapes warmed, without any further
    // composition by the compositor under test.
    while (!warmed.warmed(finishedCanvas(half, area).shape()) || !warmed.warmed(finishedCanvas(full, area).shape())) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the fade's canvases were never warmed up";
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    // Green at 0.5 over red gives half of each: {0.5, 0.5, 0, 1}.
    expectColorNear(centre(compositor().compose(at(0.5), 32, 18, 1)), {0.5, 0.5, 0, 1}, 3.0 / 255,
                    "the first step of the fade shows the picture");
    expectColorNear(centre(compositor().compose(at(1), 32, 18, 2)), kGreen, 2.0 / 255, "and so does its last");
}

TEST_F(LayerCompositorTest, ImagesWithoutAFiniteExtentFillTheCanvas)
{
    const Rect canvas{0, 0, 32, 18};
    // A constant colour has no finite extent, so fit uses the canvas as both rect and extent.
    const FittedLayerImage endless = LayerCompositor::fit(Image::constantColor({0, 1, 0, 1}), canvas);
    EXPECT_EQ(endless.rect, canvas);
    EXPECT_EQ(endless.image.extent(), canvas);
    // A zero-wide crop gives an empty extent; the rect still falls back to the canvas while the
    // image stays empty.
    const FittedLayerImage empty = LayerCompositor::fit(Image::constantColor({0, 1, 0, 1}).cropped({0, 0, 0, 5}), canvas);
    EXPECT_EQ(empty.rect, canvas);
    EXPECT_TRUE(empty.image.extent().isEmpty());

    auto shader = std::make_shared<FakeShaderSource>(Image::constantColor({0, 1, 0, 1}));
    const auto s = snapshot({{control::LayerID::l1, neutralLayer(shader)}});
    // An endless shader image reaches even the corner pixel (0, 0).
    expectColorNear(composed(s, 32, 18).atRecipe(0, 0), kGreen, 1e-3);
}

TEST_F(LayerCompositorTest, FourFilteredLayersRenderInOnePassAndCompileOnce)
{
    RenderStateSnapshot s = kel::test::filteredFourLayerSnapshot(
        {solid(16, 9, kRed), solid(16, 9, kGreen), solid(16, 9, kBlue), solid(16, 9, kWhite)});
    // Every layer gets a top crop and intensity 0.8, and the master a crop and a turn, so each
    // layer carries several steps.
    s.master.cropLeft = 0.1;
    s.master.rotationRadians = 0.1;
    for (auto& [id, state] : s.layers) {
        state.cropTop = 0.1;
        state.intensity = 0.8;
    }
    const auto before = renderer().stats();
    ASSERT_FALSE(renderer().renderToTexture(compositor().compose(s, 64, 36, 0), {0, 0, 64, 36}).isNone());
    const auto first = renderer().stats();
    // All of it renders in one pass and needs exactly one new program.
    EXPECT_EQ(first.passes - before.passes, 1u);
    EXPECT_EQ(first.programsCompiled - before.programsCompiled, 1u);

    s.layers[control::LayerID::l2].hueAngle = 1.5f;  // parameters change, the shape does not
    ASSERT_FALSE(renderer().renderToTexture(compositor().compose(s, 64, 36, 0), {0, 0, 64, 36}).isNone());
    const auto second = renderer().stats();
    EXPECT_EQ(second.passes - first.passes, 1u);
    // The shape is unchanged, so the program compiled for the first composition is reused.
    EXPECT_EQ(second.programsCompiled, first.programsCompiled);
}

TEST_F(LayerCompositorTest, BlurIsCappedAtForty)
{
    auto bytesFor = [&](double radius) {
        // White left half, blue right: blur mixes them at the edge, so different radii give
        // different bytes.
        auto state = neutralLayer(video(paintedBuffer(
            16, 9, [](int x, int) { return x < 8 ? RGBA{1, 1, 1, 1} : RGBA{0, 0, 1, 1}; })));
        state.blurRadius = radius;
        auto buffer = PixelBuffer::make(PixelFormat::bgra8, 160, 90);
        // Reads the 160×90 canvas as BGRA; the vector covers all 90 rows, including any row
        // padding.
        EXPECT_TRUE(renderer().readBGRA(compositor().compose(snapshot({{control::LayerID::l1, state}}), 160, 90, 0),
                                        {0, 0, 160, 90}, *buffer));
        return std::vector<std::uint8_t>(buffer->data(), buffer->data() + buffer->bytesPerRow() * 90);
    };
    const auto forty = bytesFor(40);
    // Radius 1000 renders byte for byte like 40 while 20 does not, so radii beyond 40 are cut to
    // 40.
    EXPECT_EQ(bytesFor(1000), forty);
    EXPECT_NE(bytesFor(20), forty);
}

TEST_F(LayerCompositorTest, NonFiniteParametersLeaveTheirStepOut)
{
    auto state = neutralLayer(solid(16, 9, kWhite));
    // Infinite or NaN values for colour, scale, position, hue and saturation each drop their own
    // step, and the layer still shows plain white at the centre.
    state.red = INFINITY;
    state.scale = INFINITY;
    state.positionX = NAN;
    state.hueAngle = NAN;
    state.saturation = NAN;
    const auto pixels = composed(snapshot({{control::LayerID::l1, state}}), 32, 18);
    expectColorNear(pixels.atRecipe(16, 9), kWhite, 2e-3);
}

}  // namespace
}  // namespace kel::rendering
