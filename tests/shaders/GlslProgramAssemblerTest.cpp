/*
 * Tests GlslProgramAssembler through ShaderShim::translate and one direct assemble call, by
 * reading the text of the generated fragment and vertex sources. The lines helper slices the
 * source by line numbers, from the first number up to but not including the second. The line map's
 * firstShaderLine and firstHostLine split the source into the prefix, the user segment and the
 * host main. In main mode, inputs come from a std140 vec4 array and are unpacked into globals by
 * index; mainImage mode instead binds four channel samplers and declares no input block.
 */
#include "ShaderTestText.h"

#include "shaders/translate/GlslProgramAssembler.h"

#include <gtest/gtest.h>

namespace kel::shaders {
namespace {

using test::glslSegment;
using test::lines;

TEST(GlslProgramAssembler, MainModePrefixAndHost)
{
    const auto program = ShaderShim::translate(
        "/*{\"INPUTS\": [{\"NAME\": \"on\", \"TYPE\": \"bool\"}, {\"NAME\": \"at\", \"TYPE\": \"point2D\"},"
        " {\"NAME\": \"n\", \"TYPE\": \"long\"}, {\"NAME\": \"go\", \"TYPE\": \"event\"}]}*/\n"
        "void main() { gl_FragColor = vec4(at, float(n), on ? 1.0 : 0.0); }\n");
    const auto& glsl = program.glsl;
    EXPECT_EQ(glsl.fragmentSource.rfind("#version 450 core\n", 0), 0u);
    EXPECT_EQ(glsl.inputCount, 4);
    const std::string prefix = lines(glsl.fragmentSource, 1, glsl.lineMap.firstShaderLine);
    for (const char* line :
         {"layout(std140, binding = 0) uniform KelUniforms { float time; float timeDelta; int frame; vec2 resolution; vec4 date; } kel_u;\n",
          "layout(std140, binding = 1) uniform KelInputs { vec4 kel_inputs[4]; };\n",
          "layout(binding = 0) uniform sampler2D u_texture;\n", "layout(location = 0) out vec4 kel_out;\n",
          "bool on = kel_inputs[0].x != 0.0;\nvec2 at = kel_inputs[1].xy;\nint n = floatBitsToInt(kel_inputs[2].x);\n"
          "bool go = kel_inputs[3].x != 0.0;\n#define TIME u_time\n",
          "vec4 texture2D(sampler2D t, vec2 uv) { return texture(t, uv); }\n"}) {
        EXPECT_NE(prefix.find(line), std::string::npos) << line;
    }
    EXPECT_EQ(prefix.find("dFdy"), std::string::npos);
    EXPECT_EQ(lines(glsl.fragmentSource, glsl.lineMap.firstHostLine, glsl.lineMap.firstHostLine + 1),
              "void main() { kel_main(); kel_out = kel_FragColor; }\n");
    // There are no #line directives, so compiler positions are mapped back only through the line
    // map.
    EXPECT_EQ(glsl.fragmentSource.find("#line"), std::string::npos);
    // The user's gl_FragColor is renamed, so no gl_Frag identifier remains in the user segment.
    EXPECT_EQ(glslSegment(program).find("gl_Frag"), std::string::npos);
}

TEST(GlslProgramAssembler, InputBlockHasAtLeastOneElement)
{
    const auto program = ShaderShim::translate("void main() { gl_FragColor = vec4(1.0); }");
    // With zero inputs the array still declares one element, because a GLSL array cannot have size
    // zero, while inputCount stays 0.
    EXPECT_NE(program.glsl.fragmentSource.find("uniform KelInputs { vec4 kel_inputs[1]; };"), std::string::npos);
    EXPECT_EQ(program.glsl.inputCount, 0);
}

TEST(GlslProgramAssembler, MainImageModeHasChannelsAndNoInputBlock)
{
    const auto program = ShaderShim::translate(
        "void mainImage(out vec4 c, in vec2 p) { c = vec4(gl_FragCoord.xy / iResolution.xy, 0.0, 1.0); }\n");
    const auto& glsl = program.glsl;
    EXPECT_EQ(glsl.fragmentSource.find("KelInputs"), std::string::npos);
    for (int k = 0; k < 4; ++k) {
        EXPECT_NE(glsl.fragmentSource.find("layout(binding = " + std::to_string(k) + ") uniform sampler2D iChannel"
                                           + std::to_string(k) + ";"),
                  std::string::npos);
    }
    EXPECT_NE(glslSegment(program).find("kel_FragCoord.xy / iResolution.xy"), std::string::npos);
    // The host main calls mainImage with kel_coord and writes the colour with alpha forced to 1.0.
    EXPECT_EQ(lines(glsl.fragmentSource, glsl.lineMap.firstHostLine, glsl.lineMap.firstHostLine + 1),
              "void main() { vec4 kel_color = vec4(0.0); mainImage(kel_color, kel_coord); kel_out = vec4(kel_color.rgb, 1.0); }\n");
}

TEST(GlslProgramAssembler, LineMapFramesTheUserSegment)
{
    GlslUserCode user;
    user.errorLines = "#error one\n#error two\n";
    user.code = "a\nb\nc";
    user.samplerAliases = {"tex"};
    const GlslProgram program = GlslProgramAssembler::assemble(TranslationMode::mainImage, user, {});
    const auto& map = program.lineMap;
    // Error lines come first inside the shader segment, and the alias define sits on the line just
    // before it, mapping the first alias to iChannel0.
    EXPECT_EQ(lines(program.fragmentSource, map.firstShaderLine, map.firstHostLine), "#error one\n#error two\na\nb\nc\n");
    EXPECT_EQ(lines(program.fragmentSource, map.firstShaderLine - 1, map.firstShaderLine), "#define tex iChannel0\n");
    // The vertex stage builds one triangle from gl_VertexID: ids 0, 1, 2 give p = (0,0), (2,0),
    // (0,2), which become clip positions (-1,-1), (3,-1), (-1,3).
    EXPECT_EQ(program.vertexSource,
              "#version 450 core\nvoid main() { vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2)); "
              "gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0); }\n");
}

}  // namespace
}  // namespace kel::shaders
