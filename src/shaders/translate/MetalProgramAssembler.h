#pragma once

#include "shaders/isf/ISFDocument.h"
#include "shaders/translate/TranslationMode.h"

#include <string>
#include <string_view>
#include <vector>

namespace kel::shaders {

// Wraps translated user code into one Metal shading-language source: the
// GLSL compatibility prelude, struct KelShader (host members, one member per
// ISF input, then the code between "shader" and "kel_host" line markers) and
// the fixed entry points kel_vertex and kel_fragment. The source is text
// only; nothing here compiles it. Pure; any thread.
class MetalProgramAssembler {
public:
    static std::string assemble(TranslationMode mode, std::string_view code,
                                const std::vector<ISFDocument::Input>& inputs);

    // The parts, for tests and for assemble.
    static const std::string& prelude();
    static const std::string& hostMembers(TranslationMode mode);
    // Main mode's template still holds the "/*kel_input_values*/" placeholder.
    static const std::string& hostTemplate(TranslationMode mode);
    // The type of an input's member: float, bool, int, vec4, vec2, bool.
    static std::string_view memberType(ISFDocument::Input::Kind kind);
};

}  // namespace kel::shaders
