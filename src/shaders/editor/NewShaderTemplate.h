#pragma once

#include <string_view>

namespace kel::shaders {

// The text a new shader starts from: a main-image shader showing the
// normalised pixel position as red and green and a blue that pulses with time.
inline constexpr std::string_view kNewShaderTemplate =
    "void mainImage(out vec4 fragColor, in vec2 fragCoord) {\n"
    "    vec2 uv = fragCoord / iResolution.xy;\n"
    "    fragColor = vec4(uv, 0.5 + 0.5 * sin(iTime), 1.0);\n"
    "}\n";

}  // namespace kel::shaders
