#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace kel::control {

// How a layer is laid over the layers below it. The case order is also the
// order of the bands of the blendMode channel. The raw text equals the case
// name; the mode has no stored form of its own.
enum class LayerBlendMode {
    normal,
    darken,
    multiply,
    colorBurn,
    linearBurn,
    lighten,
    screen,
    overlay,
    softLight,
    hardLight,
    vividLight,
    difference,
    exclusion,
    subtract,
};

inline constexpr std::array<LayerBlendMode, 14> kLayerBlendModes{
    LayerBlendMode::normal,     LayerBlendMode::darken,    LayerBlendMode::multiply,   LayerBlendMode::colorBurn,
    LayerBlendMode::linearBurn, LayerBlendMode::lighten,   LayerBlendMode::screen,     LayerBlendMode::overlay,
    LayerBlendMode::softLight,  LayerBlendMode::hardLight, LayerBlendMode::vividLight, LayerBlendMode::difference,
    LayerBlendMode::exclusion,  LayerBlendMode::subtract,
};

std::string_view rawString(LayerBlendMode mode);

// Exact, case-sensitive match against the 14 raw texts; none otherwise.
std::optional<LayerBlendMode> layerBlendModeFromRawString(std::string_view text);

}  // namespace kel::control
