/*
 * Builds the fixed noise image returned by noiseTextureBytes. One generator step per pixel, with
 * red, green and blue taken from different high bit ranges of the state. The image is built on the
 * first call only.
 */
#include "shaders/render/NoiseTexture.h"

namespace kel::shaders {

namespace {

std::vector<std::uint8_t> makeNoise()
{
    constexpr std::uint64_t kSeed = 0x5DEECE66DULL;
    constexpr std::uint64_t kMultiplier = 0x5851F42D4C957F2DULL;
    constexpr std::uint64_t kIncrement = 0x14057B7EF767814FULL;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(kNoiseTextureSide) * kNoiseTextureSide * 4);
    std::uint64_t state = kSeed;
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        state = state * kMultiplier + kIncrement;
        // Each channel keeps 8 bits of the state: bits 33–40, 41–48 and 49–56, never the lowest
        // bits.
        bytes[i] = static_cast<std::uint8_t>(state >> 33);
        bytes[i + 1] = static_cast<std::uint8_t>(state >> 41);
        bytes[i + 2] = static_cast<std::uint8_t>(state >> 49);
        bytes[i + 3] = 255;
    }
    return bytes;
}

}  // namespace

const std::vector<std::uint8_t>& noiseTextureBytes()
{
    // A function-local static is initialised exactly once even under concurrent first calls, so
    // every caller shares one vector.
    static const std::vector<std::uint8_t> bytes = makeNoise();
    return bytes;
}

}  // namespace kel::shaders
