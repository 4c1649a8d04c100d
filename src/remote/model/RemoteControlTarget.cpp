/*
 * Builds, once, the table from canonical addresses to what they drive. Master channels sit in
 * group 0, and each layer's channels use the layer's raw value as their group.
 */
#include "remote/model/RemoteControlTarget.h"

namespace kel::remote {
namespace {

std::map<CanonicalControlAddress, RemoteControlTarget> makeCanonicalTargetMap()
{
    std::map<CanonicalControlAddress, RemoteControlTarget> map;
    // emplace keeps the first entry if two addresses collide, so a later target never overwrites
    // an earlier one.
    for (const auto channel : control::kMasterChannels)
        map.emplace(CanonicalControlAddress{0, control::rawValue(channel)}, RemoteControlTarget::master(channel));
    for (const auto layer : control::kLayerIDs) {
        for (const auto channel : control::kLayerChannels) {
            map.emplace(CanonicalControlAddress{control::rawValue(layer), control::rawValue(channel)},
                        RemoteControlTarget::layer(layer, channel));
        }
    }
    return map;
}

}  // namespace

const std::map<CanonicalControlAddress, RemoteControlTarget>& canonicalTargetMap()
{
    // A function-local static: the first call builds it, concurrent first calls wait for that one
    // build, and every caller then shares it read-only.
    static const auto map = makeCanonicalTargetMap();
    return map;
}

}  // namespace kel::remote
