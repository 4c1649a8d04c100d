#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace kel {

// The exact integral value of a JSON number (nlohmann::json or ordered_json)
// within the 64-bit range; none for fractions, Booleans, other kinds and
// numbers beyond the range.
template <typename BasicJson>
std::optional<std::int64_t> jsonIntegral(const BasicJson& value)
{
    switch (value.type()) {
    case BasicJson::value_t::number_integer:
        return value.template get<std::int64_t>();
    case BasicJson::value_t::number_unsigned: {
        const auto number = value.template get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    case BasicJson::value_t::number_float: {
        const double number = value.template get<double>();
        if (!std::isfinite(number) || std::trunc(number) != number || number < -9223372036854775808.0 ||
            number >= 9223372036854775808.0)
            return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    default:
        return std::nullopt;
    }
}

}  // namespace kel
