#pragma once

#include "control/model/LayerChannel.h"
#include "control/model/LayerID.h"
#include "control/model/MasterChannel.h"
#include "remote/model/CanonicalControlAddress.h"

#include <cstddef>
#include <functional>
#include <map>
#include <variant>

namespace kel::remote {

// What a canonical address drives: a master channel, or a channel of a layer.
struct RemoteControlTarget {
    struct Master {
        control::MasterChannel channel;
        bool operator==(const Master&) const = default;
    };
    struct Layer {
        control::LayerID layer;
        control::LayerChannel channel;
        bool operator==(const Layer&) const = default;
    };

    static RemoteControlTarget master(control::MasterChannel channel) { return {Master{channel}}; }
    static RemoteControlTarget layer(control::LayerID layer, control::LayerChannel channel)
    {
        return {Layer{layer, channel}};
    }

    std::variant<Master, Layer> target;

    bool operator==(const RemoteControlTarget&) const = default;
};

// The 97 addresses that drive something: (0, m) for each master channel m and
// (l, c) for each layer l and layer channel c. Built on first use (safe from
// any thread), never changed afterwards.
const std::map<CanonicalControlAddress, RemoteControlTarget>& canonicalTargetMap();

}  // namespace kel::remote

template <>
struct std::hash<kel::remote::RemoteControlTarget> {
    std::size_t operator()(const kel::remote::RemoteControlTarget& t) const noexcept
    {
        if (const auto* m = std::get_if<kel::remote::RemoteControlTarget::Master>(&t.target))
            return static_cast<std::size_t>(kel::control::rawValue(m->channel));
        const auto& l = std::get<kel::remote::RemoteControlTarget::Layer>(t.target);
        return 1000 + static_cast<std::size_t>(kel::control::rawValue(l.layer) * 100 + kel::control::rawValue(l.channel));
    }
};
