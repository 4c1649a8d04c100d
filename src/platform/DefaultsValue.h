#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace kel {

// One value of a UserDefaults store: a Boolean, a 64-bit integer, a real, a
// string, raw data, an array or a dictionary of such values. Booleans and
// numbers are distinct kinds; a string never turns into a Boolean.
class DefaultsValue {
public:
    using Data = std::vector<std::uint8_t>;
    using Array = std::vector<DefaultsValue>;
    using Dictionary = std::map<std::string, DefaultsValue>;
    enum class Kind { boolean, integer, real, string, data, array, dictionary };

    DefaultsValue(bool value)
        : m_value(value)
    {
    }
    // Any integer type but bool; unsigned values above the 64-bit signed
    // range saturate.
    template <std::integral I>
        requires(!std::same_as<I, bool>)
    DefaultsValue(I value)
        : m_value(saturate(value))
    {
    }
    DefaultsValue(double value)
        : m_value(value)
    {
    }
    DefaultsValue(std::string value)
        : m_value(std::move(value))
    {
    }
    DefaultsValue(const char* value)
        : m_value(std::string(value))
    {
    }
    DefaultsValue(Data value)
        : m_value(std::move(value))
    {
    }
    DefaultsValue(Array value)
        : m_value(std::move(value))
    {
    }
    DefaultsValue(Dictionary value)
        : m_value(std::move(value))
    {
    }

    Kind kind() const { return static_cast<Kind>(m_value.index()); }
    template <typename T>
    bool is() const
    {
        return std::holds_alternative<T>(m_value);
    }
    // The held value; asking for another kind is a programming error.
    template <typename T>
    const T& as() const
    {
        return std::get<T>(m_value);
    }

    friend bool operator==(const DefaultsValue&, const DefaultsValue&) = default;

private:
    template <std::integral I>
    static std::int64_t saturate(I value)
    {
        if constexpr (std::is_unsigned_v<I> && sizeof(I) >= sizeof(std::int64_t)) {
            if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return std::numeric_limits<std::int64_t>::max();
        }
        return static_cast<std::int64_t>(value);
    }

    // Alternatives in the order of Kind.
    std::variant<bool, std::int64_t, double, std::string, Data, Array, Dictionary> m_value;
};

}  // namespace kel
