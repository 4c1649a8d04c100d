#pragma once

#include <chrono>

namespace kel::shaders {

// The longest the render thread may spend on one shader layer's frame at
// canvas size. The vet refuses a shader whose projected frame exceeds it, and
// the layer's banded drawing stops a frame that runs past it, so that a
// shader that cannot keep up never holds the output, the tap or the network
// outputs. On llvmpipe with 8 cores under a load average of 12, the dearest
// real-world shader of the project's corpus (a ray marcher) draws a
// 1920 × 1080 frame in 63 ms (95th percentile 69 ms), banding included, so
// 250 ms leaves it more than three times that on a busier machine, while a
// runaway loop (seconds a frame) holds a tick for at most this long.
inline constexpr std::chrono::milliseconds kShaderFrameBudget{250};

}  // namespace kel::shaders
