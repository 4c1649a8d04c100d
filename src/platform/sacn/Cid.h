#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string>

namespace kel::sacn {

// The 16-byte component identifier (a UUID) that names an E1.31 source.
struct Cid {
    std::array<uint8_t, 16> bytes{};

    auto operator<=>(const Cid&) const = default;

    // 32 lowercase hex digits, no separators.
    std::string hex() const
    {
        static constexpr char kDigits[] = "0123456789abcdef";
        std::string text;
        text.reserve(32);
        for (const uint8_t byte : bytes) {
            text.push_back(kDigits[byte >> 4]);
            text.push_back(kDigits[byte & 0x0F]);
        }
        return text;
    }
};

}  // namespace kel::sacn
