#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kel::control {

// The 17 master channels, in the order the DMX layouts follow. The raw value
// (position + 1) is the channel's number on the wire and its key in the
// control-state file.
enum class MasterChannel : int {
    intensity = 1,
    scale,
    positionX,
    positionY,
    cropTop,
    cropBottom,
    cropLeft,
    cropRight,
    rotate,
    keystoneTopLeftHorizontal,
    keystoneTopRightHorizontal,
    keystoneBottomLeftHorizontal,
    keystoneBottomRightHorizontal,
    keystoneTopLeftVertical,
    keystoneTopRightVertical,
    keystoneBottomLeftVertical,
    keystoneBottomRightVertical,
};

inline constexpr std::size_t kMasterChannelCount = 17;

inline constexpr std::array<MasterChannel, kMasterChannelCount> kMasterChannels{
    MasterChannel::intensity,
    MasterChannel::scale,
    MasterChannel::positionX,
    MasterChannel::positionY,
    MasterChannel::cropTop,
    MasterChannel::cropBottom,
    MasterChannel::cropLeft,
    MasterChannel::cropRight,
    MasterChannel::rotate,
    MasterChannel::keystoneTopLeftHorizontal,
    MasterChannel::keystoneTopRightHorizontal,
    MasterChannel::keystoneBottomLeftHorizontal,
    MasterChannel::keystoneBottomRightHorizontal,
    MasterChannel::keystoneTopLeftVertical,
    MasterChannel::keystoneTopRightVertical,
    MasterChannel::keystoneBottomLeftVertical,
    MasterChannel::keystoneBottomRightVertical,
};

constexpr int rawValue(MasterChannel channel)
{
    return static_cast<int>(channel);
}

// Position of the channel in case order: its index in a MasterValues array.
constexpr std::size_t channelIndex(MasterChannel channel)
{
    return static_cast<std::size_t>(rawValue(channel) - 1);
}

// None outside 1...17.
constexpr std::optional<MasterChannel> masterChannelFromRaw(std::int64_t raw)
{
    if (raw < 1 || raw > static_cast<std::int64_t>(kMasterChannelCount))
        return std::nullopt;
    return static_cast<MasterChannel>(raw);
}

std::string_view caseName(MasterChannel channel);

}  // namespace kel::control
