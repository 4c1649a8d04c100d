#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace kel::remote {

// The channel layout the lighting console uses. Kept in the preferences as
// its raw string.
enum class DMXPersonality {
    standard8bit,    // "8standard": every channel one 8-bit slot
    intensity16bit,  // "16intensity": intensity channels 16-bit, the rest 8-bit
    extended16bit,   // "16extended": every master channel and ten layer channels 16-bit
};

inline constexpr std::array<DMXPersonality, 3> kDMXPersonalities{
    DMXPersonality::standard8bit, DMXPersonality::intensity16bit, DMXPersonality::extended16bit};

std::string_view rawString(DMXPersonality personality);

// Exact, case-sensitive; none for any other text.
std::optional<DMXPersonality> dmxPersonalityFromRawString(std::string_view text);

}  // namespace kel::remote
