/*
 * Carries out the store's reading rules and the bookkeeping for its writes. integer() and string()
 * fetch a value through the subclass's object() and pass it to the static integerReading() and
 * stringReading(), which convert it according to its kind. set() and remove() call the subclass's
 * storeValue() and removeValue() and then written(). written() saves at once unless a Batch is
 * alive. Batch counts nesting in m_batchDepth and records pending writes in m_unsaved, so that the
 * outermost batch's destructor saves once.
 */
#include "platform/UserDefaults.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

namespace kel {
namespace {

// Saturation bounds shared by truncateReal() and readNumericText().
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// The range checks run before the cast because converting a double outside the int64 range is
// undefined behaviour. Examples: 3.9 gives 3, -3.9 gives -3, and 1e19 gives kMax.
std::int64_t truncateReal(double value)
{
    if (std::isnan(value))
        return 0;
    // 2^63 is exactly representable; anything at or beyond it saturates.
    if (value >= 9223372036854775808.0)
        return kMax;
    // -2^63 itself fits in int64, so returning kMin for it gives the same value the cast would.
    if (value <= -9223372036854775808.0)
        return kMin;
    return static_cast<std::int64_t>(value);  // truncates toward zero
}

// The six ASCII whitespace characters, tested without any locale.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Trims blanks, takes an optional sign, then one or more digits, then an optional '.' followed
// only by digits. Anything else reads as 0. Examples: " -12.7 " gives -12, "5." gives 5, ".5"
// gives 0 and "12abc" gives 0.
std::int64_t readNumericText(std::string_view text)
{
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);

    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
        ++digits;
    if (digits == 0)
        return 0;
    // The fraction is checked for digits but never added in, which is exactly truncation toward
    // zero.
    std::string_view rest = text.substr(digits);
    if (!rest.empty()) {
        if (rest.front() != '.')
            return 0;
        for (char c : rest.substr(1))
            if (c < '0' || c > '9')
                return 0;
    }
    // Accumulate toward the sign so that the minimum is reachable, saturating.
    std::int64_t value = 0;
    for (char c : text.substr(0, digits)) {
        const int digit = c - '0';
        if (negative) {
            // The check is exact because C++ division truncates toward zero, which rounds a
            // negative quotient up. "-9223372036854775808" therefore reaches kMin, and one more in
            // the last digit saturates.
            if (value < (kMin + digit) / 10)
                return kMin;
            value = value * 10 - digit;
        } else {
            // Here the quotient is non-negative, so truncation rounds it down and value*10 + digit
            // stays at or below kMax.
            if (value > (kMax - digit) / 10)
                return kMax;
            value = value * 10 + digit;
        }
    }
    return value;
}

}  // namespace

std::int64_t UserDefaults::integerReading(const std::optional<DefaultsValue>& value)
{
    // A missing value and a stored 0 both read as 0; only contains() tells them apart.
    if (!value)
        return 0;
    switch (value->kind()) {
    case DefaultsValue::Kind::boolean:
        return value->as<bool>() ? 1 : 0;
    case DefaultsValue::Kind::integer:
        return value->as<std::int64_t>();
    case DefaultsValue::Kind::real:
        return truncateReal(value->as<double>());
    case DefaultsValue::Kind::string:
        return readNumericText(value->as<std::string>());
    default:
        return 0;
    }
}

// Unlike integerReading(), a Boolean gives none here, not "1" or "0".
std::optional<std::string> UserDefaults::stringReading(const std::optional<DefaultsValue>& value)
{
    if (!value)
        return std::nullopt;
    switch (value->kind()) {
    case DefaultsValue::Kind::string:
        return value->as<std::string>();
    case DefaultsValue::Kind::integer:
        return std::to_string(value->as<std::int64_t>());
    case DefaultsValue::Kind::real: {
        // Shortest text that reads back as the same number, locale-free.
        char buffer[64];
        // 64 bytes is more than the longest shortest-form text of any double.
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, value->as<double>());
        return std::string(buffer, result.ptr);
    }
    default:
        return std::nullopt;
    }
}

std::int64_t UserDefaults::integer(const std::string& key) const
{
    return integerReading(object(key));
}

std::optional<std::string> UserDefaults::string(const std::string& key) const
{
    return stringReading(object(key));
}

void UserDefaults::set(const std::string& key, DefaultsValue value)
{
    // The value is stored before written(), so an immediate save includes it.
    storeValue(key, std::move(value));
    written();
}

void UserDefaults::remove(const std::string& key)
{
    // Removing an absent key costs no save.
    if (removeValue(key))
        written();
}

void UserDefaults::written()
{
    // Inside a batch the write is only marked; the outermost Batch destructor saves it.
    if (m_batchDepth > 0) {
        m_unsaved = true;
        return;
    }
    save();
}

UserDefaults::Batch::Batch(UserDefaults& defaults)
    : m_defaults(defaults)
{
    ++m_defaults.m_batchDepth;
}

UserDefaults::Batch::~Batch()
{
    // A batch in which nothing was written ends without a save.
    if (--m_defaults.m_batchDepth == 0 && m_defaults.m_unsaved) {
        m_defaults.m_unsaved = false;
        m_defaults.save();
    }
}

}  // namespace kel
