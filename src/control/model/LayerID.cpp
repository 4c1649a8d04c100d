/*
 * Gives each layer its case name from a table indexed by raw value minus one.
 */
#include "control/model/LayerID.h"

namespace kel::control {

namespace {

constexpr std::array<std::string_view, kLayerIDs.size()> kLayerIDNames{"l1", "l2", "l3", "l4"};

}  // namespace

std::string_view caseName(LayerID layer)
{
    return kLayerIDNames[static_cast<std::size_t>(rawValue(layer) - 1)];
}

}  // namespace kel::control
