/*
 * Converts blend modes to and from text through one table indexed by the enum value; the reverse
 * lookup scans every mode in case order.
 */
#include "control/model/LayerBlendMode.h"

namespace kel::control {

namespace {

// Order must match the enum cases, because rawString indexes by the enum value: normal (0) reads
// entry 0.
constexpr std::array<std::string_view, kLayerBlendModes.size()> kBlendModeTexts{
    "normal",   "darken",    "multiply",   "colorBurn",  "linearBurn", "lighten",   "screen",
    "overlay",  "softLight", "hardLight",  "vividLight", "difference", "exclusion", "subtract",
};

}  // namespace

std::string_view rawString(LayerBlendMode mode)
{
    return kBlendModeTexts[static_cast<std::size_t>(mode)];
}

std::optional<LayerBlendMode> layerBlendModeFromRawString(std::string_view text)
{
    for (LayerBlendMode mode : kLayerBlendModes) {
        if (rawString(mode) == text)
            return mode;
    }
    return std::nullopt;
}

}  // namespace kel::control
