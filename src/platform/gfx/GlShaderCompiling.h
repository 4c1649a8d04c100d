#pragma once

#include <string>

namespace kel::gfx {

enum class ShaderStage { vertex, fragment };

// What compiling one shader stage or linking one program gave. The GL object
// exists even when `ok` is false; the caller owns it and deletes it. `log` is
// the info log without its terminating zero, empty when the driver wrote none
// (a successful build may still carry warnings).
struct GlBuildResult {
    unsigned id = 0;
    bool ok = false;
    std::string log;
};

// Compiles `source` as one stage with the context current on the calling
// thread. The text goes to GL with its length, so a NUL inside it reaches the
// compiler instead of silently ending the source.
GlBuildResult compileShader(ShaderStage stage, const std::string& source);

// Creates a program, links the two compiled shaders into it and detaches
// them again, so the shaders' lifetime stays the caller's business. Context
// current on the calling thread.
GlBuildResult linkProgram(unsigned vertexShader, unsigned fragmentShader);

}  // namespace kel::gfx
