#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kel::control {

// The 20 channels of a layer, in the order the DMX layouts follow. The raw
// value (position + 1) is the channel's number on the wire and its key in the
// control-state file.
enum class LayerChannel : int {
    intensity = 1,
    red,
    green,
    blue,
    librarySelect,
    blendMode,
    playback,
    playbackMode,
    hue,
    saturation,
    contrast,
    blur,
    scale,
    positionX,
    positionY,
    cropTop,
    cropBottom,
    cropLeft,
    cropRight,
    rotate,
};

inline constexpr std::size_t kLayerChannelCount = 20;

inline constexpr std::array<LayerChannel, kLayerChannelCount> kLayerChannels{
    LayerChannel::intensity,    LayerChannel::red,        LayerChannel::green,      LayerChannel::blue,
    LayerChannel::librarySelect, LayerChannel::blendMode, LayerChannel::playback,   LayerChannel::playbackMode,
    LayerChannel::hue,          LayerChannel::saturation, LayerChannel::contrast,   LayerChannel::blur,
    LayerChannel::scale,        LayerChannel::positionX,  LayerChannel::positionY,  LayerChannel::cropTop,
    LayerChannel::cropBottom,   LayerChannel::cropLeft,   LayerChannel::cropRight,  LayerChannel::rotate,
};

constexpr int rawValue(LayerChannel channel)
{
    return static_cast<int>(channel);
}

// Position of the channel in case order: its index in a LayerValues array.
constexpr std::size_t channelIndex(LayerChannel channel)
{
    return static_cast<std::size_t>(rawValue(channel) - 1);
}

// None outside 1...20.
constexpr std::optional<LayerChannel> layerChannelFromRaw(std::int64_t raw)
{
    if (raw < 1 || raw > static_cast<std::int64_t>(kLayerChannelCount))
        return std::nullopt;
    return static_cast<LayerChannel>(raw);
}

std::string_view caseName(LayerChannel channel);

}  // namespace kel::control
