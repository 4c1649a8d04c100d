#pragma once

#include "shaders/isf/ISFDocument.h"
#include "shaders/translate/GlslProgram.h"
#include "shaders/translate/TranslationMode.h"

#include <string>
#include <vector>

namespace kel::shaders {

// The translated user code as the GLSL back end receives it.
struct GlslUserCode {
    std::string errorLines;  // "#error ...\n" lines, in order
    std::string code;        // with the user's line count kept
    std::vector<std::string> samplerAliases;  // names that mean iChannel0
    bool isf = false;        // put the ISF define block in the prefix
};

// Builds the GLSL 4.50 core program: a prefix (prelude, uniform blocks,
// host values as globals, ISF inputs, defines), the user segment, and the
// host's main(), with the line map that finds the user's lines again.
// Pure; any thread.
class GlslProgramAssembler {
public:
    static GlslProgram assemble(TranslationMode mode, const GlslUserCode& user,
                                const std::vector<ISFDocument::Input>& inputs);

    // The fixed full-screen-triangle vertex shader.
    static const std::string& vertexSource();
};

}  // namespace kel::shaders
