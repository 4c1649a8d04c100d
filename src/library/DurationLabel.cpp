/*
 * Builds the badge text by splitting the clamped duration into whole hours, minutes and seconds
 * with truncating casts and fmod, then taking frames from the fractional second times the clamped
 * rate.
 */
#include "library/DurationLabel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kel::library {
namespace {

// Beyond these every value below stays well inside the 64-bit integer range.
constexpr double kMaxDuration = 1e9;
constexpr double kMaxFrameRate = 1000.0;

}  // namespace

std::string durationLabel(float frameRate, double duration)
{
    if (!std::isfinite(duration) || duration < 0.0)
        return "0s";
    const double d = std::min(duration, kMaxDuration);
    const auto hours = static_cast<std::int64_t>(d / 3600.0);
    const auto minutes = static_cast<std::int64_t>(std::fmod(d, 3600.0) / 60.0);
    const auto seconds = static_cast<std::int64_t>(std::fmod(d, 60.0));

    std::int64_t frames = 0;
    const double rate = frameRate;
    // Example: d = 65.5 at 30 fps gives minutes 1, seconds 5 and frames 0.5 × 30 = 15, so the
    // label reads "1m 5s 15f".
    if (std::isfinite(rate) && rate > 0.0)
        frames = static_cast<std::int64_t>((d - std::floor(d)) * std::min(rate, kMaxFrameRate));

    std::string label;
    if (hours > 0)
        label += std::to_string(hours) + "h ";
    if (hours > 0 || minutes > 0)
        label += std::to_string(minutes) + "m ";
    label += std::to_string(seconds) + "s";
    if (frames > 0)
        label += " " + std::to_string(frames) + "f";
    return label;
}

}  // namespace kel::library
