#pragma once

#include "control/model/LayerChannel.h"
#include "control/model/MasterChannel.h"

#include <array>
#include <cstdint>

namespace kel::control {

// Channel values are unsigned 16-bit and never clamped when stored: values
// above 255 are legal in every personality. A values array is the full
// dictionary of its channel set, indexed by channelIndex(channel).
using ChannelValue = std::uint16_t;
using MasterValues = std::array<ChannelValue, kMasterChannelCount>;
using LayerValues = std::array<ChannelValue, kLayerChannelCount>;

constexpr MasterValues zeroMasterValues()
{
    return MasterValues{};
}

constexpr LayerValues zeroLayerValues()
{
    return LayerValues{};
}

constexpr ChannelValue& valueOf(MasterValues& values, MasterChannel channel)
{
    return values[channelIndex(channel)];
}
constexpr ChannelValue valueOf(const MasterValues& values, MasterChannel channel)
{
    return values[channelIndex(channel)];
}
constexpr ChannelValue& valueOf(LayerValues& values, LayerChannel channel)
{
    return values[channelIndex(channel)];
}
constexpr ChannelValue valueOf(const LayerValues& values, LayerChannel channel)
{
    return values[channelIndex(channel)];
}

// The authoritative master values (a plain value record).
struct MasterState {
    MasterValues values = zeroMasterValues();
    bool operator==(const MasterState&) const = default;
};

// The authoritative values of one layer (a plain value record).
struct LayerState {
    LayerValues values = zeroLayerValues();
    bool operator==(const LayerState&) const = default;
};

}  // namespace kel::control
