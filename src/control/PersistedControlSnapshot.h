#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace kel::control {

// The channel values kept between runs: master channel number → value and,
// per layer, layer channel number → value. Numbers are taken as stored; which
// of them name real channels is for the central state to decide.
struct PersistedControlSnapshot {
    struct Layer {
        std::int64_t layerID = 0;
        std::map<std::int64_t, std::uint16_t> channelValues;

        friend bool operator==(const Layer&, const Layer&) = default;
    };

    std::map<std::int64_t, std::uint16_t> masterChannelValues;
    std::vector<Layer> layers;

    friend bool operator==(const PersistedControlSnapshot&, const PersistedControlSnapshot&) = default;
};

}  // namespace kel::control
