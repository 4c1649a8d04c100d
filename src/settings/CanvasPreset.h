#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kel::settings {

// The canvas sizes the settings window offers by name. `custom` stands for
// every size that is not exactly one of the other three.
enum class CanvasPreset {
    hd1080,
    uhd4k,
    dci4k,
    custom,
};

inline constexpr std::array<CanvasPreset, 4> kCanvasPresets{CanvasPreset::hd1080, CanvasPreset::uhd4k,
                                                            CanvasPreset::dci4k, CanvasPreset::custom};

struct CanvasSize {
    std::int64_t width = 0;
    std::int64_t height = 0;
};

// The menu text: "1080 HD", "4K", "DCI 4K", "Custom".
std::string_view canvasPresetTitle(CanvasPreset preset);
// Exact equality only: no tolerance, no aspect-ratio matching.
CanvasPreset detectCanvasPreset(std::int64_t width, std::int64_t height);
// None for `custom`.
std::optional<CanvasSize> canvasPresetSize(CanvasPreset preset);

}  // namespace kel::settings
