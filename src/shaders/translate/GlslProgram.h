#pragma once

#include <string>

namespace kel::shaders {

// Where the user's code lies in a generated GLSL fragment text (physical,
// 1-based lines). Lines before firstShaderLine are the prefix (prelude, host
// globals, defines); lines from firstShaderLine to firstHostLine - 1 are the
// user segment ("#error" lines, then the code with its line count kept);
// lines from firstHostLine on are the host's main().
struct GlslLineMap {
    int firstShaderLine = 1;
    int firstHostLine = 1;
    friend bool operator==(const GlslLineMap&, const GlslLineMap&) = default;
};

// A translated shader as GLSL 4.50 core text: a fixed full-screen-triangle
// vertex shader (3 vertices, empty vertex array) and the fragment shader.
// The fragment reads the KelUniforms block at binding 0, the KelInputs block
// (inputCount vec4s, at least one) at binding 1 in main mode, and samplers at
// texture units 0 to 3.
struct GlslProgram {
    std::string vertexSource;
    std::string fragmentSource;
    GlslLineMap lineMap;
    int inputCount = 0;
};

}  // namespace kel::shaders
