/*
 * Implements the channel-value curves: the scales of each personality and the piecewise maps from
 * a raw value to blend mode, rate, position, rotation, tone, hue, scale, blur and crop. Each
 * function reads only its arguments.
 */
#include "control/snapshot/ChannelCurves.h"

#include <numbers>

namespace kel::control {

PersonalityScales personalityScales(remote::DMXPersonality personality)
{
    switch (personality) {
    case remote::DMXPersonality::intensity16bit:
        return {65535, 255, 127, 128};
    case remote::DMXPersonality::extended16bit:
        return {65535, 65535, 32767, 32768};
    case remote::DMXPersonality::standard8bit:
        // standard8bit breaks out to the shared final return, which also serves any value outside
        // the listed cases.
        break;
    }
    return {255, 255, 127, 128};
}

LayerBlendMode blendModeForChannelValue(std::uint32_t value)
{
    // Sixteen values per band: 40 is band 2, multiply; 224 and up give band 14 or more and fall
    // back to normal.
    const std::uint32_t band = value / 16;
    if (band >= kLayerBlendModes.size())
        return LayerBlendMode::normal;
    return kLayerBlendModes[band];
}

float playbackRateForChannelValue(std::uint32_t value, std::uint32_t fullScale)
{
    if (value == 0)
        return 0.0f;
    const std::uint32_t quarter = fullScale / 4;
    const std::uint32_t half = fullScale / 2;
    if (quarter == 0 || half == fullScale)
        return 0.0f;  // a full scale below 4 has no curve
    const float v = static_cast<float>(value);
    const float q = static_cast<float>(quarter);
    const float h = static_cast<float>(half);
    const float m = static_cast<float>(fullScale);
    // With m = 255, q = 63 and h = 127: 63 gives 0.5, 126 gives 1.0, 128 gives 1 + 1/128, and 255
    // gives 2.0.
    if (value <= quarter)
        return v / q * 0.5f;
    if (value <= half)
        return (v - q) / q * 0.5f + 0.5f;
    return (v - h) / (m - h) + 1.0f;
}

double positionForChannelValue(std::uint32_t value, std::uint32_t fullScale)
{
    if (value == 0)
        return 0.0;
    const double v = value;
    const double m = fullScale;
    const double h = fullScale / 2;
    // With m = 255 and h = 127: 1 gives −1, 127 gives −0, 128 gives 0, and 255 gives +1.
    if (value <= fullScale / 2)
        return -(h - v) / (h - 1);
    return (v - h - 1) / (m - h - 1);
}

double rotationForChannelValue(std::uint32_t value, std::uint32_t fullScale)
{
    const double v = value;
    const double m = fullScale;
    const double h = fullScale / 2;
    if (value <= fullScale / 2)
        return (h - v) / h * std::numbers::pi;
    // Exactly at h + 1 this is 0 × −π: a negative zero, as the curve gives.
    return (v - h - 1) / (m - h - 1) * -std::numbers::pi;
}

float toneForChannelValue(std::uint32_t value)
{
    if (value == 0)
        return 0.0f;
    const float v = static_cast<float>(value);
    // Two 127-step ramps: 1 gives 0, 127 gives 1, 128 gives 1 again, and 255 gives 2.
    if (value <= 127)
        return (v - 1.0f) / 126.0f;
    return (v - 128.0f) / 127.0f + 1.0f;
}

float hueAngleForChannelValue(std::uint32_t value)
{
    return static_cast<float>(static_cast<double>(value) / 255.0 * 360.0 * std::numbers::pi / 180.0);
}

double scaleForChannelValue(std::uint32_t value, std::uint32_t fullScale)
{
    if (value == 0)
        return 0.01;
    // With m = 255 the centre 128 gives 127 / 254 × 1.99 + 0.01 = 1.005.
    return (static_cast<double>(value) - 1.0) / (static_cast<double>(fullScale) - 1.0) * 1.99 + 0.01;
}

double blurRadiusForChannelValue(std::uint32_t value, std::uint32_t fullScale)
{
    return static_cast<double>(value) / fullScale * 40.0;
}

double cropForChannelValue(std::uint32_t value, std::uint32_t fullScale)
{
    return static_cast<double>(value) / fullScale * 0.4;
}

}  // namespace kel::control
