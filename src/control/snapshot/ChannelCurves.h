#pragma once

#include "control/model/LayerBlendMode.h"
#include "remote/model/DMXPersonality.h"

#include <cstdint>

namespace kel::control {

// How the channel values of one DMX personality are scaled. Plain value.
struct PersonalityScales {
    std::uint32_t intensityDivisor;  // I: full scale of the intensities
    std::uint32_t fullScale;         // M: full scale of the other scaled channels
    std::uint32_t half;              // H = M / 2, rounded down
    std::uint32_t centre;            // C = H + 1: the neutral value of centred channels
};

// (255, 255, 127, 128) for 8standard, (65535, 255, 127, 128) for 16intensity,
// (65535, 65535, 32767, 32768) for 16extended.
PersonalityScales personalityScales(remote::DMXPersonality personality);

// The conversion curves from channel values to render parameters. Pure
// functions of their arguments; nothing is clamped, so a value above the full
// scale goes on along the curve (a gain above 1, a position beyond ±1). The
// float results are computed in float, in the order written, so that the
// neutral values come out exact (1.0078125 for a rate, 1.0 for saturation).

// Bands of 16 in LayerBlendMode case order for 0...223; 224...255 normal.
// Callers pass min(value, 255).
LayerBlendMode blendModeForChannelValue(std::uint32_t value);

// 0 pauses; value q = m / 4 plays at half speed, 2q (126 for m = 255) at 1.0,
// m at 2.0. The rate 1.0078125 of the neutral 128 lies just above 1.0.
float playbackRateForChannelValue(std::uint32_t value, std::uint32_t fullScale);

// 0 is 0 (centred); 1 is −1, h = m / 2 and h + 1 are 0, m is +1.
double positionForChannelValue(std::uint32_t value, std::uint32_t fullScale);

// Radians: 0 is +π, h = m / 2 is +0, h + 1 is −0, m is −π.
double rotationForChannelValue(std::uint32_t value, std::uint32_t fullScale);

// Saturation and contrast on the raw value in every personality: 0 is 0,
// 1...127 rise from 0 to 1, 128 is 1, 255 is 2.
float toneForChannelValue(std::uint32_t value);

// Radians, value / 255 of a turn, computed in double and narrowed.
float hueAngleForChannelValue(std::uint32_t value);

// 0 is 0.01; 1...m rise from 0.01 to 2.0 (the centre C gives 1.005).
double scaleForChannelValue(std::uint32_t value, std::uint32_t fullScale);

// Pixels of blur: value / m × 40.
double blurRadiusForChannelValue(std::uint32_t value, std::uint32_t fullScale);

// Fraction cropped: value / m × 0.4.
double cropForChannelValue(std::uint32_t value, std::uint32_t fullScale);

}  // namespace kel::control
