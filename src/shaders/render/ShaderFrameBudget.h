#pragma once

#include <chrono>

namespace kel::shaders {

// The longest one shader frame should take to draw. The vet refuses a shader
// whose projected canvas frame exceeds it; a shader host is ended only when
// its frames keep costing half as much again (ShaderHostJudge), a margin for
// the slower cores of a busy machine. On llvmpipe with 8
// cores under a load average of 12, the dearest real-world shader of the
// project's corpus (a ray marcher) draws a 1920 × 1080 frame in 63 ms (95th
// percentile 69 ms), so 250 ms leaves it more than three times that on a
// busier machine.
inline constexpr std::chrono::milliseconds kShaderFrameBudget{250};

}  // namespace kel::shaders
