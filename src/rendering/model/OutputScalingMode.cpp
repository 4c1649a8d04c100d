/*
 * Converts output scaling modes to and from their raw strings. Parsing searches
 * kOutputScalingModes through rawString, so both directions share one spelling per mode.
 */
#include "rendering/model/OutputScalingMode.h"

namespace kel::rendering {

std::string_view rawString(OutputScalingMode mode)
{
    switch (mode) {
    case OutputScalingMode::fit:
        return "fit";
    case OutputScalingMode::fill:
        return "fill";
    case OutputScalingMode::stretch:
        return "stretch";
    }
    return {};
}

std::optional<OutputScalingMode> outputScalingModeFromRawString(std::string_view text)
{
    for (OutputScalingMode mode : kOutputScalingModes) {
        if (rawString(mode) == text)
            return mode;
    }
    return std::nullopt;
}

}  // namespace kel::rendering
