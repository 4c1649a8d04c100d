#include "rendering/StatisticsOverlayText.h"

#include <charconv>
#include <cmath>

namespace kel::rendering {

namespace {

// printf's "%.{precision}f" in the C locale, independent of the process locale.
std::string fixed(double value, int precision)
{
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    char text[400];  // the longest finite double in fixed notation fits
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, precision);
    return std::string(text, result.ptr);
}

}  // namespace

std::string formatStatisticsOverlay(const RenderPerformanceSnapshot& snapshot)
{
    return "FPS " + fixed(snapshot.fps, 1) + " | Compose " + fixed(snapshot.composeMs, 1) + "ms | Present " +
           fixed(snapshot.presentMs, 1) + "ms | Scale " + fixed(rawValue(snapshot.scaleTier), 2);
}

}  // namespace kel::rendering
