/*
 * Gives each layer channel its case name from a table indexed by channelIndex.
 */
#include "control/model/LayerChannel.h"

namespace kel::control {

namespace {

// Keep in case order: intensity, raw 1, reads entry 0, and rotate, raw 20, reads entry 19.
constexpr std::array<std::string_view, kLayerChannelCount> kLayerChannelNames{
    "intensity", "red",        "green",      "blue",     "librarySelect",
    "blendMode", "playback",   "playbackMode", "hue",    "saturation",
    "contrast",  "blur",       "scale",      "positionX", "positionY",
    "cropTop",   "cropBottom", "cropLeft",   "cropRight", "rotate",
};

}  // namespace

std::string_view caseName(LayerChannel channel)
{
    return kLayerChannelNames[channelIndex(channel)];
}

}  // namespace kel::control
