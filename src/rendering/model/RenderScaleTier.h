#pragma once

#include <array>
#include <optional>

namespace kel::rendering {

// The adaptive render quality: the factor by which the canvas size is
// multiplied to get the size at which the layers are composed.
enum class RenderScaleTier {
    full,    // 1.0
    medium,  // 0.75
    low,     // 0.5
};

inline constexpr std::array<RenderScaleTier, 3> kRenderScaleTiers{RenderScaleTier::full, RenderScaleTier::medium,
                                                                  RenderScaleTier::low};

constexpr double rawValue(RenderScaleTier tier)
{
    switch (tier) {
    case RenderScaleTier::full:
        return 1.0;
    case RenderScaleTier::medium:
        return 0.75;
    case RenderScaleTier::low:
        return 0.5;
    }
    return 1.0;
}

// Only an exact match of 1.0, 0.75 or 0.5 gives a tier.
constexpr std::optional<RenderScaleTier> renderScaleTierFromRawValue(double raw)
{
    for (RenderScaleTier tier : kRenderScaleTiers) {
        if (rawValue(tier) == raw)
            return tier;
    }
    return std::nullopt;
}

}  // namespace kel::rendering
