#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace kel::remote {

// How the master and the four layer groups are spread over sACN universes.
// Kept in the preferences as its raw string.
enum class SACNMode {
    singleUniverse,  // "singleUniverse": all groups in the start universe
    multiUniverse,   // "multiUniverse": group g in universe start + g
};

inline constexpr std::array<SACNMode, 2> kSACNModes{SACNMode::singleUniverse, SACNMode::multiUniverse};

std::string_view rawString(SACNMode mode);

// Exact, case-sensitive; none for any other text.
std::optional<SACNMode> sacnModeFromRawString(std::string_view text);

}  // namespace kel::remote
