/*
 * Builds a render snapshot from copied inputs. For each of the four layers it takes the channel
 * values (zeros if absent), applies the alternate-zero substitution, converts each value through
 * the personality's curves and picks the live source named by the layer's asset. It then converts
 * the master values the same way. All helpers share one PersonalityScales computed per build, and
 * the dynamic flag is set if any layer's source and rate make it change over time.
 */
#include "control/snapshot/RenderSnapshotBuilder.h"

#include "control/snapshot/ChannelCurves.h"

#include <algorithm>

namespace kel::control {
namespace {

using rendering::LayerRenderState;
using rendering::LayerSourceReference;
using rendering::MasterRenderState;
using rendering::MediaKind;

// Red, green and blue gains are divided by 255 in every personality, so under 16extended a value
// of 510 gives a gain of 2.
constexpr std::uint32_t kGainScale = 255;
// Playback always uses the 8-bit curve, so 128 is neutral in every personality. 16-bit values past
// 255 keep rising: 511 gives a rate of 4.0.
constexpr std::uint32_t kPlaybackFullScale = 255;
// Library slots run from 1 to 255; 0 and anything higher select no source.
constexpr std::uint32_t kLibrarySlotCount = 255;

// The value a layer channel converts as: under alternateZeroMode a 0 on a
// centred channel stands for its neutral value.
std::uint32_t effectiveValue(const LayerValues& values, LayerChannel channel, bool alternateZero,
                             const PersonalityScales& scales)
{
    const std::uint32_t value = valueOf(values, channel);
    // Substitution happens only for a stored 0 while the mode is on; any other value, including 1,
    // passes through.
    if (!alternateZero || value != 0)
        return value;
    switch (channel) {
    case LayerChannel::red:
    case LayerChannel::green:
    case LayerChannel::blue:
        // 255 on the fixed gain scale, which is a gain of exactly 1.0.
        return 255;
    case LayerChannel::playback:
    case LayerChannel::saturation:
    case LayerChannel::contrast:
        // 128 is the neutral value of the fixed playback and tone curves: rate 1.0078125,
        // saturation and contrast 1.0.
        return 128;
    case LayerChannel::scale:
    case LayerChannel::positionX:
    case LayerChannel::positionY:
    case LayerChannel::rotate:
        // The centre C, e.g. 128 at 8-bit, gives scale 1.005, position 0 and rotation −0.
        return scales.centre;
    default:
        // Intensity, hue, blur, crop, librarySelect, blendMode and playbackMode keep their 0.
        return value;
    }
}

std::uint32_t effectiveValue(const MasterValues& values, MasterChannel channel, bool alternateZero,
                             const PersonalityScales& scales)
{
    const std::uint32_t value = valueOf(values, channel);
    if (!alternateZero || value != 0)
        return value;
    switch (channel) {
    case MasterChannel::scale:
    case MasterChannel::positionX:
    case MasterChannel::positionY:
    case MasterChannel::rotate:
        // Only the centred master channels substitute; intensity, crop and keystone stay at 0.
        return scales.centre;
    default:
        return value;
    }
}

template <typename Map>
auto entryOf(const Map& map, LayerID layer) -> typename Map::mapped_type
{
    const auto it = map.find(layer);
    // A missing layer yields a default-constructed value, an empty shared pointer, which the
    // callers' if tests reject.
    return it == map.end() ? typename Map::mapped_type{} : it->second;
}

LayerSourceReference sourceOf(const SnapshotInputs& inputs, LayerID layer, const LayerValues& values)
{
    // Reads the stored slot directly, so alternate-zero never applies to librarySelect.
    const std::uint32_t slot = valueOf(values, LayerChannel::librarySelect);
    const auto asset = inputs.layerAssets.find(layer);
    // A slot out of range, or a layer without an asset, shows nothing, whatever the live sources
    // hold.
    if (slot < 1 || slot > kLibrarySlotCount || asset == inputs.layerAssets.end())
        return rendering::NoSource{};
    switch (asset->second.kind()) {
    case MediaKind::image:
        if (const auto* path = asset->second.filePath())
            return rendering::ImageFileSource{*path};
        // Each kind whose path or live object is missing breaks out to the shared NoSource return.
        break;
    case MediaKind::video:
        if (auto source = entryOf(inputs.layerMediaSources, layer))
            return std::shared_ptr<rendering::VideoFrameSource>(std::move(source));
        break;
    case MediaKind::shader:
        if (auto source = entryOf(inputs.layerShaderSources, layer))
            return std::shared_ptr<rendering::ShaderFrameSource>(std::move(source));
        break;
    case MediaKind::ndi:
        if (auto receiver = entryOf(inputs.layerNDIReceivers, layer))
            return rendering::NDIReceiverSource{std::move(receiver)};
        break;
    case MediaKind::omt:
        if (auto receiver = entryOf(inputs.layerOMTReceivers, layer))
            return rendering::OMTReceiverSource{std::move(receiver)};
        break;
    }
    return rendering::NoSource{};
}

LayerRenderState layerState(const SnapshotInputs& inputs, LayerID layer, const PersonalityScales& scales)
{
    const auto found = inputs.layerStates.find(layer);
    // A layer absent from the inputs converts as all zeros. Alternate-zero still gives it neutral
    // gains and geometry, but its slot 0 leaves it without a source.
    const LayerValues values = found == inputs.layerStates.end() ? zeroLayerValues() : found->second.values;
    const bool a = inputs.alternateZeroMode;
    const auto v = [&](LayerChannel channel) { return effectiveValue(values, channel, a, scales); };
    const std::uint32_t m = scales.fullScale;

    LayerRenderState state;
    state.source = sourceOf(inputs, layer, values);
    state.red = static_cast<double>(v(LayerChannel::red)) / kGainScale;
    state.green = static_cast<double>(v(LayerChannel::green)) / kGainScale;
    state.blue = static_cast<double>(v(LayerChannel::blue)) / kGainScale;
    // Only intensity uses the personality's divisor: 65535 gives 1.0 under both 16-bit
    // personalities, and 255 gives 1.0 under 8standard.
    state.intensity = static_cast<double>(v(LayerChannel::intensity)) / scales.intensityDivisor;
    state.hueAngle = hueAngleForChannelValue(v(LayerChannel::hue));
    state.saturation = toneForChannelValue(v(LayerChannel::saturation));
    state.contrast = toneForChannelValue(v(LayerChannel::contrast));
    state.blurRadius = blurRadiusForChannelValue(v(LayerChannel::blur), m);
    // Clamped to 255 because 16-bit values can exceed the curve's input range; anything from 224
    // up is normal in any case.
    state.blendMode = blendModeForChannelValue(std::min<std::uint32_t>(v(LayerChannel::blendMode), 255));
    state.playbackRate = playbackRateForChannelValue(v(LayerChannel::playback), kPlaybackFullScale);
    state.scale = scaleForChannelValue(v(LayerChannel::scale), m);
    state.positionX = positionForChannelValue(v(LayerChannel::positionX), m);
    state.positionY = positionForChannelValue(v(LayerChannel::positionY), m);
    state.cropTop = cropForChannelValue(v(LayerChannel::cropTop), m);
    state.cropBottom = cropForChannelValue(v(LayerChannel::cropBottom), m);
    state.cropLeft = cropForChannelValue(v(LayerChannel::cropLeft), m);
    state.cropRight = cropForChannelValue(v(LayerChannel::cropRight), m);
    state.rotationRadians = rotationForChannelValue(v(LayerChannel::rotate), m);
    return state;
}

MasterRenderState masterState(const SnapshotInputs& inputs, const PersonalityScales& scales)
{
    const MasterValues& values = inputs.masterState.values;
    const bool a = inputs.alternateZeroMode;
    const auto v = [&](MasterChannel channel) { return effectiveValue(values, channel, a, scales); };
    const std::uint32_t m = scales.fullScale;
    // Positive keystone values move each corner toward the inside of the
    // output, in a frame whose y axis points up.
    const auto inward = [&](MasterChannel channel) { return static_cast<double>(v(channel)) / m; };
    const auto outward = [&](MasterChannel channel) { return -(static_cast<double>(v(channel)) / m); };

    MasterRenderState state;
    state.intensity = static_cast<double>(v(MasterChannel::intensity)) / scales.intensityDivisor;
    state.scale = scaleForChannelValue(v(MasterChannel::scale), m);
    state.positionX = positionForChannelValue(v(MasterChannel::positionX), m);
    state.positionY = positionForChannelValue(v(MasterChannel::positionY), m);
    state.cropTop = cropForChannelValue(v(MasterChannel::cropTop), m);
    state.cropBottom = cropForChannelValue(v(MasterChannel::cropBottom), m);
    state.cropLeft = cropForChannelValue(v(MasterChannel::cropLeft), m);
    state.cropRight = cropForChannelValue(v(MasterChannel::cropRight), m);
    state.rotationRadians = rotationForChannelValue(v(MasterChannel::rotate), m);
    // Left X and bottom Y take +value/m, while right X and top Y take −value/m: with m = 255, a
    // value of 51 on topRightHorizontal gives topRightX −0.2.
    state.keystone.topLeftX = inward(MasterChannel::keystoneTopLeftHorizontal);
    state.keystone.topRightX = outward(MasterChannel::keystoneTopRightHorizontal);
    state.keystone.bottomLeftX = inward(MasterChannel::keystoneBottomLeftHorizontal);
    state.keystone.bottomRightX = outward(MasterChannel::keystoneBottomRightHorizontal);
    state.keystone.topLeftY = outward(MasterChannel::keystoneTopLeftVertical);
    state.keystone.topRightY = outward(MasterChannel::keystoneTopRightVertical);
    state.keystone.bottomLeftY = inward(MasterChannel::keystoneBottomLeftVertical);
    state.keystone.bottomRightY = inward(MasterChannel::keystoneBottomRightVertical);
    return state;
}

bool isDynamic(const LayerRenderState& layer)
{
    // A video counts only while its rate is above 0, which needs a playback value other than 0.
    // Shader, NDI and OMT sources always count; images and no source never do.
    if (std::holds_alternative<std::shared_ptr<rendering::VideoFrameSource>>(layer.source))
        return layer.playbackRate > 0;
    return std::holds_alternative<std::shared_ptr<rendering::ShaderFrameSource>>(layer.source) ||
           std::holds_alternative<rendering::NDIReceiverSource>(layer.source) ||
           std::holds_alternative<rendering::OMTReceiverSource>(layer.source);
}

}  // namespace

rendering::RenderStateSnapshot buildRenderStateSnapshot(const SnapshotInputs& inputs)
{
    const PersonalityScales scales = personalityScales(inputs.dmxPersonality);
    rendering::RenderStateSnapshot snapshot;
    // Every one of the four layers gets an entry, even with no state or source.
    for (const LayerID layer : kLayerIDs) {
        LayerRenderState state = layerState(inputs, layer, scales);
        snapshot.hasDynamicVideo = snapshot.hasDynamicVideo || isDynamic(state);
        snapshot.layers.emplace(layer, std::move(state));
    }
    snapshot.master = masterState(inputs, scales);
    return snapshot;
}

}  // namespace kel::control
