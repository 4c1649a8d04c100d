#pragma once

#include <optional>

namespace kel::gfx {
class GlContext;
}

namespace kel::shaders {

// What sets one helper program apart. The main both share (main.cpp) checks
// the parent, makes the GL context and greets; then the program serves.
struct HelperProgram {
    // For the usage line.
    const char* name;
    // Sets the process's scheduling from --nice and --own-group before the
    // context makes the renderer's threads (they inherit it); null: left as
    // started.
    void (*enterScheduling)(int nice, std::optional<int> groupNice);
    // Serves stdin and stdout after the greeting, on the context's thread;
    // the result is the exit status.
    int (*serve)(gfx::GlContext& context);
};

// Defined once by each helper program.
extern const HelperProgram kHelperProgram;

}  // namespace kel::shaders
