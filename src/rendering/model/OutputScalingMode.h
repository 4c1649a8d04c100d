#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace kel::rendering {

// How the canvas is mapped onto an output. Kept in the preferences as its raw
// string ("fit", "fill", "stretch").
enum class OutputScalingMode {
    fit,
    fill,
    stretch,
};

inline constexpr std::array<OutputScalingMode, 3> kOutputScalingModes{
    OutputScalingMode::fit, OutputScalingMode::fill, OutputScalingMode::stretch};

std::string_view rawString(OutputScalingMode mode);

// Exact, case-sensitive; none for any other text.
std::optional<OutputScalingMode> outputScalingModeFromRawString(std::string_view text);

}  // namespace kel::rendering
