/*
 * Builds the GLSL 4.50 core fragment text from fixed pieces. These are the prelude, per-mode
 * bindings for the inputs block or four channel samplers, host values as globals, ISF inputs and
 * defines, the user segment, and a per-mode main(). The line map comes from counting line feeds in
 * the prefix and the segment, so each piece must end in a line feed. The vertex shader is shared
 * and built once.
 */
#include "shaders/translate/GlslProgramAssembler.h"

#include "shaders/translate/MetalProgramAssembler.h"

#include <algorithm>

namespace kel::shaders {

namespace {

// texture2D as functions, not a macro, so a user's own "#define texture2D"
// still compiles.
const char* const kPrelude = R"(#version 450 core
vec4 texture2D(sampler2D t, vec2 uv) { return texture(t, uv); }
vec4 texture2D(sampler2D t, vec2 uv, float bias) { return texture(t, uv, bias); }
vec4 TDOutputSwizzle(vec4 c) { return c; }
layout(std140, binding = 0) uniform KelUniforms { float time; float timeDelta; int frame; vec2 resolution; vec4 date; } kel_u;
)";

// GL's window origin is the bottom left with pixel centres at .5; adding the
// fraction of the height reproduces the Metal coordinate res.y - pos.y for a
// fractional render height.
const char* const kCoord =
    "vec2 kel_coord = vec2(gl_FragCoord.x, gl_FragCoord.y + (kel_u.resolution.y - floor(kel_u.resolution.y)));\n";

// Desktop GLSL runs global initialisers at the start of main, in order, so
// user globals may read these.
const char* const kMainGlobals = R"(float u_time = kel_u.time;
vec2 u_sprite_size = kel_u.resolution;
vec2 v_tex_coord = kel_coord / kel_u.resolution;
vec4 kel_FragColor = vec4(0.0);
vec4 kel_FragCoord = vec4(kel_coord, 0.0, 1.0);
vec3 vUV = vec3(kel_coord / kel_u.resolution, 0.0);
float uTime = kel_u.time;
float kel_delta = kel_u.timeDelta;
int kel_frame = kel_u.frame;
vec4 kel_date = kel_u.date;
)";

// These are the globals for mainImage mode. iFrameRate is derived from the frame delta and is 0
// when the delta is 0. Mouse, channel resolutions (256 x 256) and channel times are fixed.
const char* const kMainImageGlobals = R"(float iTime = kel_u.time;
float iTimeDelta = kel_u.timeDelta;
int iFrame = kel_u.frame;
vec3 iResolution = vec3(kel_u.resolution, 1.0);
vec4 iMouse = vec4(0.0);
vec4 iDate = kel_u.date;
vec3 iChannelResolution[4] = vec3[4](vec3(256.0, 256.0, 1.0), vec3(256.0, 256.0, 1.0), vec3(256.0, 256.0, 1.0), vec3(256.0, 256.0, 1.0));
vec4 kel_FragCoord = vec4(kel_coord, 0.0, 1.0);
float iFrameRate = kel_u.timeDelta > 0.0 ? 1.0 / kel_u.timeDelta : 0.0;
float iSampleRate = 44100.0;
float iChannelTime[4] = float[4](0.0, 0.0, 0.0, 0.0);
vec4 kel_FragColor = vec4(0.0);
)";

// Maps ISF built-in names as macros onto the main-mode globals. There is a single pass, so
// PASSINDEX is defined as 0.
const char* const kIsfDefines = R"(#define TIME u_time
#define TIMEDELTA kel_delta
#define FRAMEINDEX kel_frame
#define DATE kel_date
#define RENDERSIZE u_sprite_size
#define PASSINDEX 0
#define isf_FragNormCoord v_tex_coord
)";

const char* const kMainHost = "void main() { kel_main(); kel_out = kel_FragColor; }\n";
// The mainImage result is written with its alpha forced to 1.0.
const char* const kMainImageHost =
    "void main() { vec4 kel_color = vec4(0.0); mainImage(kel_color, kel_coord); kel_out = vec4(kel_color.rgb, 1.0); }\n";

int lineFeeds(const std::string& text)
{
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace

const std::string& GlslProgramAssembler::vertexSource()
{
    // gl_VertexID 0, 1 and 2 give p = (0,0), (2,0) and (0,2), which become positions (-1,-1),
    // (3,-1) and (-1,3): one triangle covering the whole viewport.
    static const std::string text =
        "#version 450 core\n"
        "void main() { vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2)); "
        "gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0); }\n";
    return text;
}

GlslProgram GlslProgramAssembler::assemble(TranslationMode mode, const GlslUserCode& user,
                                           const std::vector<ISFDocument::Input>& inputs)
{
    const bool main = mode == TranslationMode::main;
    std::string prefix = kPrelude;
    if (main) {
        // GLSL forbids a zero-sized array, so a shader without inputs still declares
        // kel_inputs[1].
        prefix += "layout(std140, binding = 1) uniform KelInputs { vec4 kel_inputs["
            + std::to_string(std::max<std::size_t>(1, inputs.size())) + "]; };\n";
        prefix += "layout(binding = 0) uniform sampler2D u_texture;\n";
    } else {
        for (int k = 0; k < 4; ++k) {
            prefix += "layout(binding = " + std::to_string(k) + ") uniform sampler2D iChannel" + std::to_string(k) + ";\n";
        }
    }
    prefix += "layout(location = 0) out vec4 kel_out;\n";
    prefix += kCoord;
    if (main) {
        prefix += kMainGlobals;
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            // Each input becomes a global of its member type, initialised by the input's
            // expression for index i.
            prefix += std::string(MetalProgramAssembler::memberType(inputs[i].kind)) + " " + inputs[i].name + " = "
                + inputs[i].glslValueExpression(i) + ";\n";
        }
        if (user.isf) {
            prefix += kIsfDefines;
        }
    } else {
        prefix += kMainImageGlobals;
    }
    for (const std::string& alias : user.samplerAliases) {
        // Aliases come last in the prefix, just before the user code that uses them.
        prefix += "#define " + alias + " iChannel0\n";
    }

    // The added line feed puts the host main() on its own line even when the code does not end in
    // one.
    const std::string segment = user.errorLines + user.code + "\n";
    GlslProgram program;
    program.vertexSource = vertexSource();
    program.lineMap.firstShaderLine = lineFeeds(prefix) + 1;
    program.lineMap.firstHostLine = program.lineMap.firstShaderLine + lineFeeds(segment);
    program.inputCount = main ? static_cast<int>(inputs.size()) : 0;
    program.fragmentSource.reserve(prefix.size() + segment.size() + 128);
    program.fragmentSource = prefix + segment + (main ? kMainHost : kMainImageHost);
    return program;
}

}  // namespace kel::shaders
