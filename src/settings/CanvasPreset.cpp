/*
 * Maps each canvas preset to its title and fixed size. A size is mapped back by walking
 * kCanvasPresets, and custom, which has no size, is the fallback.
 */
#include "settings/CanvasPreset.h"

namespace kel::settings {

std::string_view canvasPresetTitle(CanvasPreset preset)
{
    switch (preset) {
    case CanvasPreset::hd1080:
        return "1080 HD";
    case CanvasPreset::uhd4k:
        return "4K";
    case CanvasPreset::dci4k:
        return "DCI 4K";
    case CanvasPreset::custom:
        return "Custom";
    }
    // Reached only by a value outside the enumerators.
    return "Custom";
}

CanvasPreset detectCanvasPreset(std::int64_t width, std::int64_t height)
{
    // custom yields none, so it never matches. For example, 4096 × 2160 gives dci4k, while 4096 ×
    // 2161 falls through to custom.
    for (CanvasPreset preset : kCanvasPresets) {
        const auto size = canvasPresetSize(preset);
        if (size && size->width == width && size->height == height)
            return preset;
    }
    return CanvasPreset::custom;
}

std::optional<CanvasSize> canvasPresetSize(CanvasPreset preset)
{
    switch (preset) {
    case CanvasPreset::hd1080:
        return CanvasSize{1920, 1080};
    case CanvasPreset::uhd4k:
        return CanvasSize{3840, 2160};
    case CanvasPreset::dci4k:
        return CanvasSize{4096, 2160};
    case CanvasPreset::custom:
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace kel::settings
