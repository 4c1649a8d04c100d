#pragma once

#include <algorithm>
#include <cstdint>

namespace kel::settings {

// A closed range of whole numbers, both bounds inclusive (lower <= upper).
struct NumericRange {
    std::int64_t lower = 0;
    std::int64_t upper = 0;
};

// The nearest value inside the range.
constexpr std::int64_t clampToRange(std::int64_t value, NumericRange range)
{
    return std::clamp(value, range.lower, range.upper);
}

}  // namespace kel::settings
