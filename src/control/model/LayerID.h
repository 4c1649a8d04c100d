#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kel::control {

// The four layers, composited in case order from the bottom. The raw value is
// the layer's identity and its number on the wire and in stored files.
enum class LayerID : int {
    l1 = 1,
    l2,
    l3,
    l4,
};

inline constexpr std::array<LayerID, 4> kLayerIDs{LayerID::l1, LayerID::l2, LayerID::l3, LayerID::l4};

constexpr int rawValue(LayerID layer)
{
    return static_cast<int>(layer);
}

// None outside 1...4.
constexpr std::optional<LayerID> layerIDFromRaw(std::int64_t raw)
{
    if (raw < 1 || raw > static_cast<std::int64_t>(kLayerIDs.size()))
        return std::nullopt;
    return static_cast<LayerID>(raw);
}

std::string_view caseName(LayerID layer);

}  // namespace kel::control
