#pragma once

#include "shaders/translate/GlslProgram.h"

#include <string>
#include <string_view>

namespace kel::shaders {

// Rewrites GL compiler and linker messages about a generated fragment text so
// that they name the user's lines: "shader:N" in the user segment,
// "kel_host:N" in the host's main() and "kel_prelude:N" in the prefix.
// Understands Mesa's "0:L(C): rest" and NVIDIA's "0(L) : rest"; any other
// line passes through unchanged. Pure; any thread.
class CompilerLogMapper {
public:
    explicit CompilerLogMapper(GlslLineMap map)
        : m_map(map)
    {
    }

    std::string mapLine(std::string_view line) const;
    // Every line of a log, joined by line feeds again.
    std::string mapLog(std::string_view log) const;
    // The fragment log, the vertex log when it has anything, then the link
    // log, joined by line feeds, without trailing empty lines. The vertex
    // text is fixed, so its log is not mapped.
    std::string combine(std::string_view fragmentLog, std::string_view vertexLog, std::string_view linkLog) const;

    // "shader:N", "kel_host:N" or "kel_prelude:N" for a physical line.
    std::string location(long physicalLine) const;

private:
    GlslLineMap m_map;
};

}  // namespace kel::shaders
