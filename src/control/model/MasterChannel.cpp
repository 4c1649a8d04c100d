/*
 * Gives each master channel its case name from a table indexed by channelIndex, which is the raw
 * value minus one.
 */
#include "control/model/MasterChannel.h"

namespace kel::control {

namespace {

// Keep in MasterChannel case order: intensity, raw 1, reads entry 0; keystoneBottomRightVertical,
// raw 17, reads entry 16.
constexpr std::array<std::string_view, kMasterChannelCount> kMasterChannelNames{
    "intensity",
    "scale",
    "positionX",
    "positionY",
    "cropTop",
    "cropBottom",
    "cropLeft",
    "cropRight",
    "rotate",
    "keystoneTopLeftHorizontal",
    "keystoneTopRightHorizontal",
    "keystoneBottomLeftHorizontal",
    "keystoneBottomRightHorizontal",
    "keystoneTopLeftVertical",
    "keystoneTopRightVertical",
    "keystoneBottomLeftVertical",
    "keystoneBottomRightVertical",
};

}  // namespace

std::string_view caseName(MasterChannel channel)
{
    return kMasterChannelNames[channelIndex(channel)];
}

}  // namespace kel::control
