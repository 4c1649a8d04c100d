/*
 * Formats the drag text of a slot and parses dropped text back, stripping every prefix occurrence,
 * reading an optional sign and ASCII digits into 64 bits, and accepting only 1–255.
 */
#include "library/SlotDragPayload.h"

#include "library/LibrarySlot.h"

#include <charconv>
#include <cstdint>

namespace kel::library {

namespace {

constexpr std::string_view kPrefix = "kel-slot:";

}  // namespace

std::string slotDragPayload(int slot)
{
    return std::string(kPrefix) + std::to_string(slot);
}

std::optional<int> parseSlotPayload(std::string_view text)
{
    if (!text.starts_with(kPrefix))
        return std::nullopt;
    std::string rest;
    rest.reserve(text.size());
    // Scanning position by position rather than erasing repeatedly means a prefix formed by
    // joining the remains stays in rest: "kel-slot:kel-kel-slot:slot:3" leaves "kel-slot:3", which
    // then fails the digit test.
    for (std::size_t at = 0; at < text.size();) {
        if (text.substr(at).starts_with(kPrefix)) {
            at += kPrefix.size();
        } else {
            rest += text[at];
            ++at;
        }
    }

    std::string_view number = rest;
    bool negative = false;
    if (!number.empty() && (number.front() == '+' || number.front() == '-')) {
        negative = number.front() == '-';
        number.remove_prefix(1);
    }
    if (number.empty())
        return std::nullopt;
    for (char c : number) {
        // Explicit bounds: a locale's or Unicode's idea of a digit is not asked.
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    // A value beyond the 64-bit maximum makes from_chars report result_out_of_range, giving none.
    if (error != std::errc() || end != number.data() + number.size())
        return std::nullopt;
    if (negative)
        value = -value;  // in range: from_chars read a non-negative 64-bit value
    if (!isLibrarySlot(value))
        return std::nullopt;
    return static_cast<int>(value);
}

}  // namespace kel::library
