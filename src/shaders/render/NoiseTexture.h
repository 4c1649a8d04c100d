#pragma once

#include <cstdint>
#include <vector>

namespace kel::shaders {

constexpr int kNoiseTextureSide = 256;

// The 256 × 256 RGBA8 noise image that every shader sees on its four texture
// channels: 262,144 bytes, pixel by pixel in row order from a 64-bit linear
// congruential generator, alpha 255. The same bytes on every run; computed
// once, thread-safe.
const std::vector<std::uint8_t>& noiseTextureBytes();

}  // namespace kel::shaders
