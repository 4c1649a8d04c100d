#pragma once

#include <cstddef>
#include <cstdint>

namespace kel::shaders {

// The per-frame uniform block of a translated program, as the host fills it:
// seconds since the shader's clock started, seconds since the previous frame,
// the frame count, the render size in pixels, and the date as year, month,
// day and seconds since midnight. The same 48 bytes serve the Metal layout
// and GLSL's std140 block KelUniforms (binding 0).
struct alignas(16) KelUniformBlock {
    float time = 0.0f;
    float timeDelta = 0.0f;
    int32_t frame = 0;
    int32_t pad0 = 0;
    float resolution[2] = {0.0f, 0.0f};
    float pad1[2] = {0.0f, 0.0f};
    float date[4] = {0.0f, 0.0f, 0.0f, 0.0f};
};

static_assert(sizeof(KelUniformBlock) == 48);
static_assert(offsetof(KelUniformBlock, time) == 0);
static_assert(offsetof(KelUniformBlock, timeDelta) == 4);
static_assert(offsetof(KelUniformBlock, frame) == 8);
static_assert(offsetof(KelUniformBlock, resolution) == 16);
static_assert(offsetof(KelUniformBlock, date) == 32);

}  // namespace kel::shaders
