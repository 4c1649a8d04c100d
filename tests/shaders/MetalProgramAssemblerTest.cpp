/*
 * Checks the Metal source that wraps translated shader code. It contains a fixed prelude, and a
 * KelShader struct whose members depend on whether the shader defines main or mainImage, with
 * #line markers so errors point at the user's lines. Then come a host uniform struct, a
 * full-screen vertex function, and a fragment function that copies uniforms and input slots into
 * the struct and calls the entry point. The member order and the order of initialiser values must
 * agree.
 */
#include "ShaderTestText.h"

#include "shaders/translate/MetalProgramAssembler.h"

#include <gtest/gtest.h>

namespace kel::shaders {
namespace {

using test::metalCode;

// Three inputs of kinds float, long and color. They become members in this order and are read from
// slots 0, 1 and 2.
const char* const kIsfShader = R"(/*{"ISFVSN": "2", "INPUTS": [
  {"NAME": "amount", "TYPE": "float"},
  {"NAME": "steps", "TYPE": "long", "VALUES": [1, 2]},
  {"NAME": "tint", "TYPE": "color"}]}*/
void main() { gl_FragColor = tint * amount * float(steps); }
)";

// Splits on '\n' and drops the separators; a trailing newline yields no empty last line.
std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// The first three lines are fixed. The other listed lines may sit anywhere. Names with a leading
// space are looked for as helper definitions following their return type. The prelude must end by
// opening struct KelShader: "\n\nstruct KelShader {\n" is 2 + 18 + 1 = 21 characters. The
// assembler then appends the members.
TEST(MetalProgramAssemblerPrelude, HasTheFixedPartsInOrder)
{
    const std::string& prelude = MetalProgramAssembler::prelude();
    const auto lines = splitLines(prelude);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "#include <metal_stdlib>");
    EXPECT_EQ(lines[1], "using namespace metal;");
    EXPECT_EQ(lines[2], "// ---- GLSL compatibility ----");
    for (const char* line :
         {"constexpr sampler kel_sampler(address::repeat, filter::linear);",
          "// GLSL mod is floored, not truncated like fmod.", "// GLSL two-argument atan is MSL atan2.",
          "// GLSL matrix constructors (column-major scalar lists, scalar → diagonal).",
          "#define mat2(...) kel_mat2(__VA_ARGS__)", "#define mat3(...) kel_mat3(__VA_ARGS__)",
          "#define mat4(...) kel_mat4(__VA_ARGS__)"}) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
    }
    for (const char* name : {"vec2", "vec3", "vec4", "ivec2", "ivec4", "uvec3", "bvec4", "mat2", "mat3", "mat4",
                             "sampler2D", " texture2D(", " texture(", " textureLod(", " texelFetch(", " textureSize(",
                             " TDOutputSwizzle(", " lessThan(", " lessThanEqual(", " greaterThan(",
                             " greaterThanEqual(", " equal(", " notEqual(", " not_(", " mod(", " atan(",
                             " inversesqrt(", " dFdx(", " dFdy(", " radians(", " degrees(", " kel_mat2(",
                             " kel_mat3(", " kel_mat4("}) {
        EXPECT_NE(prelude.find(name), std::string::npos) << name;
    }
    EXPECT_NE(prelude.find("-dfdy("), std::string::npos) << "Metal's y points down";
    EXPECT_EQ(prelude.substr(prelude.size() - 21), "\n\nstruct KelShader {\n");
}

TEST(MetalProgramAssemblerStructure, MainModeOrdersMembersMarkersAndInitialisers)
{
    const auto program = ShaderShim::translate(kIsfShader);
    const std::string& source = program.source;
    const std::string members =
        "struct KelShader {\n    float u_time;\n    vec2 u_sprite_size;\n    vec2 v_tex_coord;\n    vec4 gl_FragColor;\n"
        "    sampler2D u_texture;\n    vec4 gl_FragCoord;\n    vec3 vUV;\n    float uTime;\n    float kel_delta;\n"
        "    int kel_frame;\n    vec4 kel_date;\nfloat amount;\nint steps;\nvec4 tint;\n\n#line 1 \"shader\"\n";
    EXPECT_NE(source.find(members), std::string::npos);
    EXPECT_NE(source.find("\n#line 1 \"kel_host\"\n};\nstruct KelUniforms {\n    float time;\n    float timeDelta;\n"
                          "    int frame;\n    float2 resolution;\n    float4 date;\n};\n"),
              std::string::npos);
    EXPECT_NE(source.find("vertex float4 kel_vertex(uint vid [[vertex_id]]) {\n"
                          "    float2 p = float2(float((vid << 1) & 2), float(vid & 2));\n"
                          "    return float4(p * 2.0 - 1.0, 0.0, 1.0);\n}"),
              std::string::npos);
    std::size_t at = source.find("fragment float4 kel_fragment(");
    ASSERT_NE(at, std::string::npos);
    for (const char* parameter :
         {"float4 pos [[position]]", "constant KelUniforms &u [[buffer(0)]]", "constant float4 *kel_inputs [[buffer(1)]]",
          "texture2d<float> kel_ch0 [[texture(0)]]", "texture2d<float> kel_ch1 [[texture(1)]]",
          "texture2d<float> kel_ch2 [[texture(2)]]", "texture2d<float> kel_ch3 [[texture(3)]]"}) {
        const std::size_t next = source.find(parameter, at);
        EXPECT_NE(next, std::string::npos) << parameter;
        at = next;
    }
    EXPECT_NE(source.find("u.date , kel_inputs[0].x, as_type<int>(kel_inputs[1].x), kel_inputs[2]\n    };"),
              std::string::npos);
    EXPECT_NE(source.find("    z.kel_main();\n    return z.gl_FragColor;\n"), std::string::npos);
    EXPECT_EQ(source.find("kel_input_values"), std::string::npos);
}

// With no inputs the input buffer is still declared, no input members appear, and the initialiser
// list ends right after u.date.
TEST(MetalProgramAssemblerStructure, MainModeWithoutInputsStillDeclaresTheInputBuffer)
{
    const auto program = ShaderShim::translate("void main() { gl_FragColor = vec4(1.0); }");
    EXPECT_NE(program.source.find("constant float4 *kel_inputs [[buffer(1)]]"), std::string::npos);
    EXPECT_NE(program.source.find("        u.date \n    };"), std::string::npos);
    EXPECT_NE(program.source.find("    vec4 kel_date;\n\n#line 1 \"shader\"\n"), std::string::npos);
    EXPECT_EQ(program.source.find("kel_input_values"), std::string::npos);
    EXPECT_TRUE(program.inputs.empty());
}

// mainImage mode has its own member set, and only iSampleRate and iChannelTime carry initialisers.
// No input buffer is declared. The fragment y is flipped to count upward (resolution.y - pos.y),
// alpha is forced to 1, and the frame rate is 1 / timeDelta, or 0 when the delta is 0.
TEST(MetalProgramAssemblerStructure, MainImageModeHasItsOwnMembersAndOpaqueResult)
{
    const auto program = ShaderShim::translate("void mainImage(out vec4 c, in vec2 p) { c = vec4(0.5); }");
    const std::string& source = program.source;
    const std::string members =
        "struct KelShader {\n    float iTime;\n    float iTimeDelta;\n    int iFrame;\n    vec3 iResolution;\n"
        "    vec4 iMouse;\n    vec4 iDate;\n    sampler2D iChannel0;\n    sampler2D iChannel1;\n    sampler2D iChannel2;\n"
        "    sampler2D iChannel3;\n    vec3 iChannelResolution[4];\n    vec4 gl_FragCoord;\n    float iFrameRate;\n"
        "    float iSampleRate = 44100.0;\n    float iChannelTime[4] = {0.0, 0.0, 0.0, 0.0};\n\n#line 1 \"shader\"\n";
    EXPECT_NE(source.find(members), std::string::npos);
    EXPECT_EQ(source.find("[[buffer(1)]]"), std::string::npos);
    EXPECT_NE(source.find("z.mainImage(kel_color, vec2(pos.x, u.resolution.y - pos.y));"), std::string::npos);
    EXPECT_NE(source.find("return vec4(kel_color.rgb, 1.0);"), std::string::npos);
    EXPECT_NE(source.find("u.timeDelta > 0.0 ? 1.0 / u.timeDelta : 0.0"), std::string::npos);
    EXPECT_EQ(source.find("kel_input_values"), std::string::npos);
}

TEST(MetalProgramAssemblerStructure, MarkersKeepTheUsersLineNumbers)
{
    const std::string text = "uniform float a;\n\nvoid main() {\n  gl_FragColor = vec4(1.0);\n}\n";
    const auto program = ShaderShim::translate(text);
    const std::string code = metalCode(program);
    EXPECT_EQ(splitLines(code)[3], "void kel_main() {") << "user line 3 sits at shader line 4, after one #error";
    EXPECT_EQ(test::lineFeeds(code), test::lineFeeds(text) + 1);
}

// Event and bool both become bool members, long becomes int, and color and point2D become vec4 and
// vec2.
TEST(MetalProgramAssemblerMembers, TypesFollowTheKind)
{
    using Kind = ISFDocument::Input::Kind;
    EXPECT_EQ(MetalProgramAssembler::memberType(Kind::float_), "float");
    EXPECT_EQ(MetalProgramAssembler::memberType(Kind::bool_), "bool");
    EXPECT_EQ(MetalProgramAssembler::memberType(Kind::long_), "int");
    EXPECT_EQ(MetalProgramAssembler::memberType(Kind::color), "vec4");
    EXPECT_EQ(MetalProgramAssembler::memberType(Kind::point2D), "vec2");
    EXPECT_EQ(MetalProgramAssembler::memberType(Kind::event), "bool");
}

}  // namespace
}  // namespace kel::shaders
