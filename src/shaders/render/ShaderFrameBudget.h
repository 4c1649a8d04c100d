#pragma once

#include <chrono>

namespace kel::shaders {

// The longest the render thread may spend on one shader layer's frame at
// canvas size. The vet refuses a shader whose projected frame exceeds it, and
// the layer's banded drawing stops a frame that runs past it, so that a
// shader that cannot keep up never holds the output, the tap or the network
// outputs. On llvmpipe real-world generators cost at most about 100 ms per
// 1920 × 1080 frame; a runaway loop costs seconds.
inline constexpr std::chrono::milliseconds kShaderFrameBudget{250};

}  // namespace kel::shaders
