#pragma once

#include "shaders/isf/ISFDocument.h"
#include "shaders/translate/GlslProgram.h"

#include <string>
#include <string_view>
#include <vector>

// Translation of a GLSL fragment shader (main, mainImage or ISF generator)
// into a Metal shading-language program and a GLSL 4.50 core program, by an
// ordered series of regular-expression rewrites. Stateless: every function is
// pure and may run on any thread.
namespace kel::shaders::ShaderShim {

struct Program {
    // The complete Metal source.
    std::string source;
    // The ISF inputs in header order (empty for plain GLSL); input i is
    // element i of the input buffer.
    std::vector<ISFDocument::Input> inputs;
    // The same shader for OpenGL.
    GlslProgram glsl;
};

// The whole shader text in, both programs out. Throws ISFDocument::Failure
// for an invalid ISF header or a text of none of the three forms; problems
// inside the code become "#error" lines instead.
Program translate(std::string_view text);

// The steps of translate, on UTF-8 text, as they shape the Metal program.
std::string blankComments(std::string_view text);
bool usesMainWithFragColor(std::string_view text);
bool usesMainWithFragmentOutput(std::string_view text);
std::string rewriteFragmentOutputs(std::string_view text);
std::string bindUniforms(std::string_view text, bool mainImageMode);
std::string preprocess(std::string_view text);
std::string rewriteSwizzles(std::string_view text);
std::string rewriteStructConstructors(std::string_view text);
std::string rewriteArrayConstructors(std::string_view text);

}  // namespace kel::shaders::ShaderShim
