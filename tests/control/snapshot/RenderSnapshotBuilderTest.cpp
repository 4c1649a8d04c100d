/*
 * Checks buildRenderStateSnapshot, which turns raw layer and master channel values plus a DMX
 * personality into per-layer and master render state. The free tests feed hand-built
 * SnapshotInputs and compare fields against expected curve points, including alternate-zero-mode
 * substitution, personality-dependent scaling, blend-mode selection and keystone signs. The
 * RenderSnapshotBuilderSources fixture attaches stub frame sources to every layer and checks which
 * source reference each asset kind yields and when hasDynamicVideo is set. Every expectation reads
 * the returned snapshot only, so the builder is treated as a pure function of its inputs.
 */
#include "control/snapshot/RenderSnapshotBuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace kel::control {
namespace {

using remote::DMXPersonality;
using rendering::LayerRenderState;
using rendering::MediaAsset;
using rendering::RenderStateSnapshot;

// Absolute tolerance for EXPECT_NEAR on doubles that pass through divisions and multiplications;
// blur uses a looser 1e-9 because its values reach the thousands.
constexpr double kBuilderTolerance = 1e-12;

// Stub whose only use is its identity: the source tests compare the pointer that lands in the
// snapshot, so every override does nothing and yields no frame.
class StillVideo final : public rendering::PlayableVideoSource {
public:
    std::shared_ptr<const PixelBuffer> framePixels(double) noexcept override { return nullptr; }
    void setSource(std::optional<std::string>) override {}
    void setPlayback(float, bool) override {}
    void shutdown() override {}
};

// Stub shader source that is only compared by pointer; it renders an empty image and ignores load.
class BlankShader final : public rendering::LoadableShaderSource {
public:
    gfx::Image renderFrame(double, double, double) noexcept override { return {}; }
    void load(std::optional<std::string>) override {}
};

// Stub receiver passed as the NDI or OMT object so the test can check that the snapshot holds that
// same pointer.
class SilentReceiver final : public rendering::ReceiverFrameSource {
public:
    std::shared_ptr<const PixelBuffer> takeLatestPixelBuffer() noexcept override { return nullptr; }
};

// Gives every layer in kLayerIDs a default LayerState, so no layer is missing from layerStates;
// the master keeps its default state. alternateZero decides whether value 0 is replaced by a
// neutral value or goes through the curves.
SnapshotInputs zeroInputs(bool alternateZero, DMXPersonality personality = DMXPersonality::standard8bit)
{
    SnapshotInputs inputs;
    for (const LayerID layer : kLayerIDs)
        inputs.layerStates[layer] = LayerState{};
    inputs.alternateZeroMode = alternateZero;
    inputs.dmxPersonality = personality;
    return inputs;
}

// Writes one raw layer channel through valueOf, which selects the element of the state's value
// storage for that channel.
void set(SnapshotInputs& inputs, LayerID layer, LayerChannel channel, ChannelValue value)
{
    valueOf(inputs.layerStates[layer].values, channel) = value;
}

void set(SnapshotInputs& inputs, MasterChannel channel, ChannelValue value)
{
    valueOf(inputs.masterState.values, channel) = value;
}

// Uses at() so that a layer missing from the snapshot throws instead of being silently inserted.
const LayerRenderState& layerOf(const RenderStateSnapshot& snapshot, LayerID layer = LayerID::l1)
{
    return snapshot.layers.at(layer);
}

// For each personality, an all-zero input under alternate zero mode must give neutral layers and
// master: unit gains, zero intensity, no blur, normal blend and no source.
TEST(RenderSnapshotBuilderTest, AllZeroUnderAlternateZeroModeIsNeutralInEveryPersonality)
{
    for (const DMXPersonality personality : remote::kDMXPersonalities) {
        SCOPED_TRACE(rawString(personality));
        const RenderStateSnapshot snapshot = buildRenderStateSnapshot(zeroInputs(true, personality));
        // One entry per layer, the same count as kLayerIDs fills in zeroInputs.
        ASSERT_EQ(snapshot.layers.size(), 4u);
        for (const auto& [layer, state] : snapshot.layers) {
            SCOPED_TRACE(caseName(layer));
            EXPECT_TRUE(std::holds_alternative<rendering::NoSource>(state.source));
            EXPECT_EQ(state.red, 1.0);
            EXPECT_EQ(state.green, 1.0);
            EXPECT_EQ(state.blue, 1.0);
            EXPECT_EQ(state.intensity, 0.0);
            EXPECT_EQ(state.hueAngle, 0.0f);
            EXPECT_EQ(state.saturation, 1.0f);
            EXPECT_EQ(state.contrast, 1.0f);
            EXPECT_EQ(state.blurRadius, 0.0);
            EXPECT_EQ(state.blendMode, LayerBlendMode::normal);
            // Exact float match, so a change in the neutral playback rate shows here first.
            EXPECT_EQ(state.playbackRate, 1.0078125f);
            EXPECT_NEAR(state.scale, 1.005, kBuilderTolerance);
            EXPECT_EQ(state.positionX, 0.0);
            EXPECT_EQ(state.positionY, 0.0);
            EXPECT_EQ(state.rotationRadians, 0.0);
            // EXPECT_EQ treats -0.0 and 0.0 as equal, so signbit is what pins the neutral rotation
            // to negative zero.
            EXPECT_TRUE(std::signbit(state.rotationRadians));
            EXPECT_EQ(state.cropTop + state.cropBottom + state.cropLeft + state.cropRight, 0.0);
        }
        const auto& master = snapshot.master;
        EXPECT_EQ(master.intensity, 0.0);
        EXPECT_NEAR(master.scale, 1.005, kBuilderTolerance);
        EXPECT_EQ(master.positionX, 0.0);
        EXPECT_EQ(master.positionY, 0.0);
        EXPECT_TRUE(std::signbit(master.rotationRadians));
        EXPECT_EQ(master.rotationRadians, 0.0);
        EXPECT_EQ(master.cropTop + master.cropBottom + master.cropLeft + master.cropRight, 0.0);
        EXPECT_EQ(master.keystone, rendering::MasterKeystoneOffsets{});
        // No layer has a source here, so nothing can be dynamic.
        EXPECT_FALSE(snapshot.hasDynamicVideo);
    }
}

// With substitution off, zero is an ordinary input value: gains, saturation, contrast and playback
// fall to 0, scale to its lower end and rotation to π.
TEST(RenderSnapshotBuilderTest, AllZeroWithoutAlternateZeroModeGoesThroughTheCurves)
{
    const RenderStateSnapshot snapshot = buildRenderStateSnapshot(zeroInputs(false));
    for (const auto& [layer, state] : snapshot.layers) {
        SCOPED_TRACE(caseName(layer));
        EXPECT_EQ(state.red + state.green + state.blue, 0.0);
        EXPECT_EQ(state.saturation, 0.0f);
        EXPECT_EQ(state.contrast, 0.0f);
        // 0.01 is the bottom of the scale curve, reached by value 0 in this mode and by value 1 in
        // the next test.
        EXPECT_EQ(state.scale, 0.01);
        EXPECT_EQ(state.positionX, 0.0);
        EXPECT_EQ(state.positionY, 0.0);
        EXPECT_EQ(state.rotationRadians, std::numbers::pi);
        EXPECT_EQ(state.playbackRate, 0.0f);
    }
    EXPECT_EQ(snapshot.master.scale, 0.01);
    EXPECT_EQ(snapshot.master.rotationRadians, std::numbers::pi);
}

TEST(RenderSnapshotBuilderTest, ANonZeroValueIsNeverSubstituted)
{
    // Alternate zero mode is on, yet each channel set to 1 must map through its curve, while
    // untouched channels stay neutral.
    SnapshotInputs inputs = zeroInputs(true);
    set(inputs, LayerID::l1, LayerChannel::red, 1);
    set(inputs, LayerID::l1, LayerChannel::playback, 1);
    set(inputs, LayerID::l1, LayerChannel::saturation, 1);
    set(inputs, LayerID::l1, LayerChannel::scale, 1);
    set(inputs, LayerID::l1, LayerChannel::positionX, 1);
    set(inputs, LayerID::l1, LayerChannel::rotate, 1);
    set(inputs, MasterChannel::scale, 1);
    const RenderStateSnapshot snapshot = buildRenderStateSnapshot(inputs);
    const auto& l1 = layerOf(snapshot);
    EXPECT_NEAR(l1.red, 1.0 / 255, kBuilderTolerance);
    // Green was left at 0, so it is substituted with the neutral gain while red beside it is not.
    EXPECT_EQ(l1.green, 1.0);  // still neutral
    EXPECT_EQ(l1.playbackRate, 0.007936508f);
    EXPECT_EQ(l1.saturation, 0.0f);
    EXPECT_EQ(l1.scale, 0.01);
    EXPECT_EQ(l1.positionX, -1.0);
    // Value 1 gives 126π/127 and value 0 without substitution gives π, pinning two adjacent points
    // of the rotation curve.
    EXPECT_NEAR(l1.rotationRadians, 126 * std::numbers::pi / 127, kBuilderTolerance);
    EXPECT_EQ(snapshot.master.scale, 0.01);
}

TEST(RenderSnapshotBuilderTest, BlendModeIsTakenFromTheValueCappedAt255)
{
    // 223 still selects subtract while 224 selects normal; 300 and 65535 lie past 255 and land on
    // normal as 224 does.
    const std::pair<ChannelValue, LayerBlendMode> cases[] = {
        {223, LayerBlendMode::subtract}, {224, LayerBlendMode::normal},
        {300, LayerBlendMode::normal},   {65535, LayerBlendMode::normal},
    };
    for (const auto& [value, expected] : cases) {
        SnapshotInputs inputs = zeroInputs(true);
        set(inputs, LayerID::l3, LayerChannel::blendMode, value);
        EXPECT_EQ(layerOf(buildRenderStateSnapshot(inputs), LayerID::l3).blendMode, expected) << "value " << value;
    }
}

TEST(RenderSnapshotBuilderTest, IntensityAndBlurFollowThePersonality)
{
    struct Case {
        DMXPersonality personality;
        ChannelValue value;
        double intensity;  // of layer and master
        double blur;
    };
    // Worked numbers: standard8bit divides by 255 (128/255 = 0.50196, blur 40 × 128/255 = 20.078)
    // and does not clamp 300. intensity16bit divides intensity by 65535 but blur by 255 (65535/255
    // × 40 = 10280). extended16bit divides both by 65535 (255/65535 × 40 = 0.15564).
    const Case cases[] = {
        {DMXPersonality::standard8bit, 255, 1.0, 40.0},
        {DMXPersonality::standard8bit, 128, 0.5019607843137255, 20.07843137254902},
        {DMXPersonality::standard8bit, 300, 1.1764705882352942, 300.0 / 255 * 40},
        {DMXPersonality::intensity16bit, 65535, 1.0, 10280.0},
        {DMXPersonality::intensity16bit, 255, 0.0038910505836575876, 40.0},
        {DMXPersonality::extended16bit, 65535, 1.0, 40.0},
        {DMXPersonality::extended16bit, 32768, 0.5000076295109483, 20.000305180437934},
        {DMXPersonality::extended16bit, 255, 0.0038910505836575876, 0.1556420233463035},
    };
    for (const auto& c : cases) {
        // SCOPED_TRACE tags each failure with the personality and value, since every case shares
        // the same assertions.
        SCOPED_TRACE(std::string(rawString(c.personality)) + " " + std::to_string(c.value));
        SnapshotInputs inputs = zeroInputs(true, c.personality);
        set(inputs, LayerID::l2, LayerChannel::intensity, c.value);
        set(inputs, LayerID::l2, LayerChannel::blur, c.value);
        set(inputs, MasterChannel::intensity, c.value);
        const RenderStateSnapshot snapshot = buildRenderStateSnapshot(inputs);
        const auto& l2 = layerOf(snapshot, LayerID::l2);
        EXPECT_NEAR(l2.intensity, c.intensity, kBuilderTolerance);
        EXPECT_NEAR(snapshot.master.intensity, c.intensity, kBuilderTolerance);
        EXPECT_NEAR(l2.blurRadius, c.blur, 1e-9);
        // NEAR would let a value a rounding step off 1.0 pass; full scale must be exactly 1.0 for
        // both layer and master.
        if (c.intensity == 1.0) {
            EXPECT_EQ(l2.intensity, 1.0);  // exact at full scale
            EXPECT_EQ(snapshot.master.intensity, 1.0);
        }
    }
}

TEST(RenderSnapshotBuilderTest, GainsHueAndCropsAreScaledUnclamped)
{
    struct Case {
        ChannelValue value;
        double gain;
    };
    // Gains are value/255 with no clamp: 300 gives 1.176 above unit gain. zeroInputs(false) keeps
    // 0 at 0 instead of the neutral 1.0.
    const Case cases[] = {{0, 0.0}, {128, 0.5019607843137255}, {255, 1.0}, {300, 1.1764705882352942}};
    for (const auto& c : cases) {
        SnapshotInputs inputs = zeroInputs(false);
        set(inputs, LayerID::l4, LayerChannel::red, c.value);
        set(inputs, LayerID::l4, LayerChannel::green, c.value);
        set(inputs, LayerID::l4, LayerChannel::blue, c.value);
        const RenderStateSnapshot snapshot = buildRenderStateSnapshot(inputs);
        const auto& l4 = layerOf(snapshot, LayerID::l4);
        EXPECT_NEAR(l4.red, c.gain, kBuilderTolerance) << c.value;
        EXPECT_NEAR(l4.green, c.gain, kBuilderTolerance) << c.value;
        EXPECT_NEAR(l4.blue, c.gain, kBuilderTolerance) << c.value;
    }

    // Extended personality: crops follow it but hue does not.
    SnapshotInputs inputs = zeroInputs(true, DMXPersonality::extended16bit);
    set(inputs, LayerID::l1, LayerChannel::hue, 255);
    set(inputs, LayerID::l1, LayerChannel::cropLeft, 65535);
    set(inputs, MasterChannel::cropTop, 255);
    const RenderStateSnapshot snapshot = buildRenderStateSnapshot(inputs);
    // 255 maps to the float of 2π even though the personality is 16-bit, so hue stays on the 8-bit
    // scale.
    EXPECT_EQ(layerOf(snapshot).hueAngle, 6.2831855f);  // hue ignores the personality
    // Crop is value/65535 × 0.4 here: 65535 gives 0.4, and 255 gives 255/65535 × 0.4 = 0.001556 on
    // the master below.
    EXPECT_NEAR(layerOf(snapshot).cropLeft, 0.4, kBuilderTolerance);
    EXPECT_NEAR(snapshot.master.cropTop, 0.0015564202334630351, kBuilderTolerance);
}

TEST(RenderSnapshotBuilderTest, KeystoneSignsMoveEachCornerInward)
{
    struct Case {
        DMXPersonality personality;
        ChannelValue value;
        double magnitude;
    };
    const Case cases[] = {
        {DMXPersonality::standard8bit, 255, 1.0},
        {DMXPersonality::extended16bit, 65535, 1.0},
        {DMXPersonality::extended16bit, 32768, 0.5000076295109483},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.value));
        SnapshotInputs inputs = zeroInputs(true, c.personality);
        // Walks the raw values from the first keystone channel to the last and relies on all eight
        // keystone channels lying contiguously between them in MasterChannel.
        for (int raw = rawValue(MasterChannel::keystoneTopLeftHorizontal);
             raw <= rawValue(MasterChannel::keystoneBottomRightVertical); ++raw)
            set(inputs, static_cast<MasterChannel>(raw), c.value);
        const auto& k = buildRenderStateSnapshot(inputs).master.keystone;
        const double m = c.magnitude;
        // At equal input, left corners move by +m and right by −m in X, top corners by −m and
        // bottom by +m in Y, so every corner moves toward the centre.
        EXPECT_NEAR(k.topLeftX, +m, kBuilderTolerance);
        EXPECT_NEAR(k.topRightX, -m, kBuilderTolerance);
        EXPECT_NEAR(k.bottomLeftX, +m, kBuilderTolerance);
        EXPECT_NEAR(k.bottomRightX, -m, kBuilderTolerance);
        EXPECT_NEAR(k.topLeftY, -m, kBuilderTolerance);
        EXPECT_NEAR(k.topRightY, -m, kBuilderTolerance);
        EXPECT_NEAR(k.bottomLeftY, +m, kBuilderTolerance);
        EXPECT_NEAR(k.bottomRightY, +m, kBuilderTolerance);
    }

    // One corner alone touches only its own offset.
    SnapshotInputs inputs = zeroInputs(true);
    set(inputs, MasterChannel::keystoneBottomRightVertical, 255);
    // Default-constructed offsets with only bottomRightY changed, so the comparison proves the
    // other seven stay at their default.
    rendering::MasterKeystoneOffsets expected;
    expected.bottomRightY = 1.0;
    EXPECT_EQ(buildRenderStateSnapshot(inputs).master.keystone, expected);
}

// Fixture for the source tests: substitution off, and each layer given its own media and shader
// source but no NDI or OMT receiver.
class RenderSnapshotBuilderSources : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Alternate zero mode off, so playback 0 leaves a video paused, which
        // OnlyAPlayingVideoIsDynamic depends on.
        inputs = zeroInputs(false);
        for (const LayerID layer : kLayerIDs) {
            inputs.layerMediaSources[layer] = std::make_shared<StillVideo>();
            inputs.layerShaderSources[layer] = std::make_shared<BlankShader>();
        }
    }

    // Layer l1 shows `asset` through slot 5.
    RenderStateSnapshot showing(const MediaAsset& asset, ChannelValue slot = 5)
    {
        // insert_or_assign lets repeated calls in one test replace l1's asset; the slot value is
        // written into librarySelect before building.
        inputs.layerAssets.insert_or_assign(LayerID::l1, asset);
        set(inputs, LayerID::l1, LayerChannel::librarySelect, slot);
        return buildRenderStateSnapshot(inputs);
    }

    SnapshotInputs inputs;
};

TEST_F(RenderSnapshotBuilderSources, EachKindNamesTheLayersVeryObject)
{
    // Two distinct receivers so that a mix-up between NDI and OMT would fail the pointer
    // comparisons.
    const auto ndi = std::make_shared<SilentReceiver>();
    const auto omt = std::make_shared<SilentReceiver>();
    inputs.layerNDIReceivers[LayerID::l1] = ndi;
    inputs.layerOMTReceivers[LayerID::l1] = omt;

    const auto image = showing(MediaAsset::image("/media/slide.png"));
    EXPECT_EQ(layerOf(image).source, rendering::LayerSourceReference{rendering::ImageFileSource{"/media/slide.png"}});
    // A still image is not dynamic. The video case checks no flag because playback 0 keeps it
    // paused in this fixture.
    EXPECT_FALSE(image.hasDynamicVideo);

    const auto video = showing(MediaAsset::video("/media/clip.mov"));
    // get_if yields null when the variant holds another kind, so ASSERT_NE stops the test before
    // dereferencing.
    const auto* videoSource = std::get_if<std::shared_ptr<rendering::VideoFrameSource>>(&layerOf(video).source);
    ASSERT_NE(videoSource, nullptr);
    EXPECT_EQ(videoSource->get(), inputs.layerMediaSources[LayerID::l1].get());

    const auto shader = showing(MediaAsset::shader("/media/waves.frag"));
    const auto* shaderSource = std::get_if<std::shared_ptr<rendering::ShaderFrameSource>>(&layerOf(shader).source);
    ASSERT_NE(shaderSource, nullptr);
    EXPECT_EQ(shaderSource->get(), inputs.layerShaderSources[LayerID::l1].get());
    EXPECT_TRUE(shader.hasDynamicVideo);

    const auto ndiShown = showing(MediaAsset::ndi("STUDIO (Camera 1)"));
    EXPECT_EQ(layerOf(ndiShown).source, rendering::LayerSourceReference{rendering::NDIReceiverSource{ndi}});
    EXPECT_TRUE(ndiShown.hasDynamicVideo);

    const auto omtShown = showing(MediaAsset::omt("omt://studio:6400"));
    EXPECT_EQ(layerOf(omtShown).source, rendering::LayerSourceReference{rendering::OMTReceiverSource{omt}});
    EXPECT_TRUE(omtShown.hasDynamicVideo);
}

TEST_F(RenderSnapshotBuilderSources, NoSlotNoAssetOrNoLiveObjectShowsNothing)
{
    const auto isNone = [](const RenderStateSnapshot& snapshot) {
        return std::holds_alternative<rendering::NoSource>(layerOf(snapshot).source);
    };
    // Slot 0 selects nothing and 256 lies past the range, so even a valid image shows nothing.
    EXPECT_TRUE(isNone(showing(MediaAsset::image("/media/slide.png"), 0)));
    EXPECT_TRUE(isNone(showing(MediaAsset::image("/media/slide.png"), 256)));

    inputs.layerAssets.clear();  // slot 5 is empty
    set(inputs, LayerID::l1, LayerChannel::librarySelect, 5);
    EXPECT_TRUE(isNone(buildRenderStateSnapshot(inputs)));

    // Without the layer's media and shader objects, video and shader assets give no source; NDI
    // and OMT give none because this fixture never sets receivers.
    inputs.layerMediaSources.erase(LayerID::l1);
    inputs.layerShaderSources.erase(LayerID::l1);
    EXPECT_TRUE(isNone(showing(MediaAsset::video("/media/clip.mov"))));
    EXPECT_TRUE(isNone(showing(MediaAsset::shader("/media/waves.frag"))));
    EXPECT_TRUE(isNone(showing(MediaAsset::ndi("STUDIO (Camera 1)"))));
    EXPECT_TRUE(isNone(showing(MediaAsset::omt("omt://studio:6400"))));
}

TEST_F(RenderSnapshotBuilderSources, OnlyAPlayingVideoIsDynamic)
{
    // Playback 0 with alternateZeroMode off pauses the video.
    EXPECT_FALSE(showing(MediaAsset::video("/media/clip.mov")).hasDynamicVideo);
    set(inputs, LayerID::l1, LayerChannel::playback, 1);
    // Playback value 1 is enough to make the video dynamic, although layer intensity is still 0.
    EXPECT_TRUE(buildRenderStateSnapshot(inputs).hasDynamicVideo);
    // Layer intensity plays no part.
    EXPECT_EQ(layerOf(buildRenderStateSnapshot(inputs)).intensity, 0.0);

    // Under alternateZeroMode 0 plays at the neutral rate.
    set(inputs, LayerID::l1, LayerChannel::playback, 0);
    // Under substitution, playback 0 becomes the neutral rate, which counts as playing.
    inputs.alternateZeroMode = true;
    EXPECT_TRUE(buildRenderStateSnapshot(inputs).hasDynamicVideo);
}

TEST(RenderSnapshotBuilderTest, AMissingLayerCountsAsAllZero)
{
    SnapshotInputs inputs = zeroInputs(true);
    // l2 is removed from layerStates; its snapshot must still exist and equal l1's all-zero
    // neutral state.
    inputs.layerStates.erase(LayerID::l2);
    const RenderStateSnapshot snapshot = buildRenderStateSnapshot(inputs);
    EXPECT_EQ(layerOf(snapshot, LayerID::l2), layerOf(snapshot, LayerID::l1));
}

}  // namespace
}  // namespace kel::control
