/*
 * Converts between ISF input values and what the editor's controls show: decimal texts, slider
 * positions, option entries, single-lane updates and whole numbers. Every function works only on
 * its arguments and keeps no state.
 */
#include "shaders/editor/ISFControlMapping.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace kel::shaders {

std::string componentValueText(double value)
{
    char buffer[400];  // fixed notation of the largest double is 309 digits
    // Fixed notation rounded to three fraction digits: 2.5 becomes "2.500" and is then trimmed to
    // "2.5", and 1.0 becomes "1".
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 3);
    if (result.ec != std::errc())
        return "?";
    std::string text(buffer, result.ptr);
    if (text.find('.') != std::string::npos) {
        // Trimming runs only when there is a point, so a whole number such as "100" keeps its
        // zeros.
        while (text.back() == '0')
            text.pop_back();
        if (text.back() == '.')
            text.pop_back();
    }
    // A small negative such as −0.0001 prints as "-0.000", which trimming leaves as "-0".
    if (text == "-0")
        return "0";
    return text;
}

int sliderPosition(double value, double min, double max)
{
    // A NaN bound also fails max > min.
    if (!(max > min) || std::isnan(value))
        return 0;
    const double fraction = (std::clamp(value, min, max) - min) / (max - min);
    if (!std::isfinite(fraction))  // a range too wide for a double
        return 0;
    // Example: 0.25 in the range 0 to 1 gives position 2500.
    return std::clamp(static_cast<int>(std::lround(fraction * kSliderSteps)), 0, kSliderSteps);
}

double sliderValue(int position, double min, double max)
{
    // The end positions return the bounds themselves, so no rounding error appears at either end.
    if (position >= kSliderSteps)
        return max;
    if (position <= 0)
        return min;
    // Example: position 5000 in the range −1 to 1 gives 0.
    return min + static_cast<double>(position) / kSliderSteps * (max - min);
}

std::string sliderAccessibleName(std::string_view label, std::string_view title)
{
    if (title == label)
        return std::string(title);
    std::string name(label);
    name += ' ';
    name += title;
    return name;
}

std::vector<std::string> optionTitles(const ISFDocument::Input& input)
{
    std::vector<std::string> titles;
    titles.reserve(input.options.size());
    for (std::size_t i = 0; i < input.options.size(); ++i)
        titles.push_back(i < input.optionLabels.size() ? input.optionLabels[i] : std::to_string(input.options[i]));
    return titles;
}

int optionIndex(const ISFDocument::Input& input, double x)
{
    for (std::size_t i = 0; i < input.options.size(); ++i)
        if (static_cast<double>(input.options[i]) == x)
            return static_cast<int>(i);
    return -1;
}

InputValue withLane(InputValue value, int lane, double x)
{
    if (lane >= 0 && lane < static_cast<int>(value.size()))
        value[static_cast<std::size_t>(lane)] = x;
    return value;
}

std::int64_t roundedInteger(double value)
{
    if (std::isnan(value))
        return 0;
    // 2^63 as a double: the first value past the range.
    constexpr double kLimit = 9223372036854775808.0;
    // kLimit itself does not fit in 64 bits, but −kLimit does, so only values below it are clamped
    // to the minimum.
    if (value >= kLimit)
        return std::numeric_limits<std::int64_t>::max();
    if (value < -kLimit)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(std::round(value));
}

}  // namespace kel::shaders
