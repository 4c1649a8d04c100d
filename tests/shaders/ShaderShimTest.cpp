/*
 * Tests ShaderShim::translate and the steps it is built from. It detects the shader form:
 * mainImage, or main writing gl_FragColor or a vec4 out variable. It blanks comments, rewrites the
 * fragment output and binds known uniforms to host values in both modes. A Program holds the Metal
 * source, a GLSL fragment source with a line map, and the parsed ISF inputs. The helpers from
 * ShaderTestText.h cut the user code out of each. Refusals surface as ISFDocument::Failure
 * messages, which failureOf returns, or "<translated>" when nothing was thrown.
 */
#include "ShaderTestText.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace kel::shaders {
namespace {

using test::failureOf;
using test::glslSegment;
using test::lineFeeds;
using test::metalCode;

// The message expected whenever neither accepted form is found.
const std::string kNoForm = "Shader needs mainImage(...) or main() writing a vec4 fragment output.";

// Tells main mode from mainImage mode by a u_time member line that these tests expect only in
// main-mode Metal source.
bool isMainMode(const ShaderShim::Program& program)
{
    return program.source.find("    float u_time;\n") != std::string::npos;
}

TEST(ShaderShimForm, DetectsTheFormOnCommentFreeText)
{
    // The only mainImage is in a comment, so main mode applies, and in Metal the entry point is
    // renamed kel_main.
    const auto commentedMainImage =
        ShaderShim::translate("// void mainImage(out vec4 c, in vec2 p)\nvoid main() { gl_FragColor = vec4(1.0); }\n");
    EXPECT_TRUE(isMainMode(commentedMainImage));
    EXPECT_NE(metalCode(commentedMainImage).find("void kel_main()"), std::string::npos);

    // With both present, mainImage mode wins. In GLSL, main becomes kel_user_main, and its
    // gl_FragColor and gl_FragCoord become kel_ names.
    const auto both = ShaderShim::translate(
        "void mainImage(out vec4 c, in vec2 p) { c = vec4(1.0); }\nvoid main() { mainImage(gl_FragColor, gl_FragCoord.xy); }\n");
    EXPECT_FALSE(isMainMode(both));
    EXPECT_NE(metalCode(both).find("void main()"), std::string::npos) << "an ordinary member function";
    EXPECT_NE(glslSegment(both).find("void kel_user_main() { mainImage(kel_FragColor, kel_FragCoord.xy); }"),
              std::string::npos);

    // gl_FragColor only inside a comment does not count as writing it.
    EXPECT_EQ(failureOf("void main() { /* gl_FragColor */ }\n"), kNoForm);
    // The out vec4 declaration satisfies the form even though it comes after main and the
    // gl_FragColor mention is commented out.
    EXPECT_EQ(failureOf("void main() { // gl_FragColor\n}\nout vec4 o;\n"), "<translated>");
    // Inside an ISF version 2 document a mainImage shader is not an accepted form.
    EXPECT_EQ(failureOf("/*{\"ISFVSN\": \"2\"}*/\nvoid mainImage(out vec4 c, in vec2 p) { c = vec4(1.0); }\n"), kNoForm);
    EXPECT_EQ(failureOf(""), kNoForm);
    EXPECT_EQ(failureOf("float f() { return 1.0; }\n"), kNoForm);
    // Any other ISF version is refused with its own message, not the form message.
    EXPECT_EQ(failureOf("/*{\"ISFVSN\": \"3\"}*/ void main() { gl_FragColor = vec4(1.0); }"),
              "Only ISF version 2 generators are supported.");
}

TEST(ShaderShimForm, ChecksAsTheStepsSay)
{
    // Whitespace between main and its parenthesis is allowed.
    EXPECT_TRUE(ShaderShim::usesMainWithFragColor("void main () { gl_FragColor = vec4(0.0); }"));
    // gl_FragColor must stand as a whole identifier, not as part of a longer name.
    EXPECT_FALSE(ShaderShim::usesMainWithFragColor("void main() { my_gl_FragColor = vec4(0.0); }"));
    // A precision qualifier between out and vec4 is accepted.
    EXPECT_TRUE(ShaderShim::usesMainWithFragmentOutput("out highp vec4 o;\nvoid main() { o = vec4(0.0); }"));
    // The output form needs main not to write gl_FragColor, a mainImage to be absent, a main to
    // exist, and the declaration to be outside comments.
    EXPECT_FALSE(ShaderShim::usesMainWithFragmentOutput("out vec4 o;\nvoid main() { gl_FragColor = vec4(0.0); }"));
    EXPECT_FALSE(ShaderShim::usesMainWithFragmentOutput("out vec4 o;\nvoid mainImage(out vec4 c, in vec2 p) {}\nvoid main() {}"));
    EXPECT_FALSE(ShaderShim::usesMainWithFragmentOutput("out vec4 o;\nvoid f() {}"));
    EXPECT_FALSE(ShaderShim::usesMainWithFragmentOutput("/* out vec4 o; */\nvoid main() {}"));
}

TEST(ShaderShimComments, BlanksCommentsKeepingLines)
{
    EXPECT_EQ(ShaderShim::blankComments("a /* b\nc */ d // e\nf"), "a     \n     d     \nf");
    // An unterminated block comment is left as written.
    EXPECT_EQ(ShaderShim::blankComments("x /* open"), "x /* open");
    // The four-byte character counts as one space and CR is blanked, giving four spaces for "//",
    // the character and CR.
    EXPECT_EQ(ShaderShim::blankComments("a//\xF0\x9F\x98\x80\r\nb"), "a    \nb");
    const std::string once = ShaderShim::blankComments("/* a */ b // c");
    // Blanking is idempotent.
    EXPECT_EQ(ShaderShim::blankComments(once), once);
}

TEST(ShaderShimOutputs, RewritesTheOneFragmentOutput)
{
    struct Case {
        const char* code;
        const char* expected;
    };
    // The declaration is blanked to its own length, and only whole-word uses of its name become
    // gl_FragColor, so colorful is untouched. A location other than 0, or a second output, puts an
    // #error line first and leaves the rest as given. The last case shows the same pass drops a
    // u_time uniform declaration and turns a float[2](...) constructor into a brace list.
    const Case cases[] = {
        {"out vec4 color;\nvoid main() { color = vec4(1.0); float colorful = 1.0; }",
         "               \nvoid main() { gl_FragColor = vec4(1.0); float colorful = 1.0; }"},
        {"layout(location = 0) out vec4 o;\nvoid main() { o = vec4(1.0); }",
         "                                \nvoid main() { gl_FragColor = vec4(1.0); }"},
        // A comment gives the blanked text a buffer of its own.
        {"// one output\nout vec4 o;\nvoid main() { o = vec4(1.0); }",
         "             \n           \nvoid main() { gl_FragColor = vec4(1.0); }"},
        {"layout(location = 1) out vec4 o;\nuniform float u_time;\nvoid main() {}",
         "#error only fragment output location 0 is supported\n"
         "layout(location = 1) out vec4 o;\nuniform float u_time;\nvoid main() {}"},
        {"out vec4 a;\nout vec4 b;\nuniform float u_time;\nvoid main() {}",
         "#error multiple fragment outputs are not supported\nout vec4 a;\nout vec4 b;\nuniform float u_time;\nvoid main() {}"},
        {"uniform float u_time;\nvoid main() { float x[2] = float[2](1.0, 2.0); gl_FragColor = vec4(x[0]); }",
         "\nvoid main() { float x[2] = {1.0, 2.0}; gl_FragColor = vec4(x[0]); }"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ShaderShim::rewriteFragmentOutputs(c.code), c.expected) << c.code;
    }
}

TEST(ShaderShimUniforms, BindsMainModeUniforms)
{
    struct Case {
        const char* code;
        const char* expected;
    };
    // Uniforms the host already supplies (u_time, u_texture, a vec2 u_sprite_size, uTime) are
    // removed, keeping their line feeds. Known time, resolution and mouse names become initialised
    // globals, and an array suffix is dropped. A name the host knows but with the wrong type, such
    // as int time or vec3 u_sprite_size, gets an #error line. #error lines collect at the front
    // while blanked declarations keep their line feeds. Declarations with several names or an
    // initialiser are left unchanged.
    const Case cases[] = {
        {"uniform float u_time;\nuniform sampler2D u_texture;\nuniform vec2 u_sprite_size;\nx", "\n\n\nx"},
        {"uniform highp float uTime;", ""},
        {"uniform vec3 u_sprite_size;", "#error unsupported uniform u_sprite_size - no host binding is available\n"},
        {"uniform float iTime;", "float iTime = u_time;"},
        {"uniform vec3 iResolution;", "vec3 iResolution = vec3(u_sprite_size, 1.0);"},
        {"uniform vec2 u_mouse;", "vec2 u_mouse = vec2(0.0);"},
        {"uniform vec2 mouse;", "vec2 mouse = vec2(0.0);"},
        {"uniform float Time;", "float Time = u_time;"},
        {"uniform float iGlobalTime;", "float iGlobalTime = u_time;"},
        {"uniform vec2 uResolution;", "vec2 uResolution = u_sprite_size;"},
        {"uniform vec2 RESOLUTION[2];", "vec2 RESOLUTION = u_sprite_size;"},
        {"uniform int time;", "#error unsupported uniform time - no host binding is available\n"},
        {"uniform sampler2D U_Texture;", "#error unsupported uniform U_Texture - no host binding is available\n"},
        {"uniform\n  float\n  Time\n;", "float Time = u_time;\n\n\n"},
        {"uniform float a;\nuniform vec2 b;\nuniform int c;\n",
         "#error unsupported uniform a - no host binding is available\n"
         "#error unsupported uniform b - no host binding is available\n"
         "#error unsupported uniform c - no host binding is available\n\n\n\n"},
        {"uniform float a, b;\nuniform float c = 1.0;", "uniform float a, b;\nuniform float c = 1.0;"},
    };
    for (const Case& c : cases) {
        // false selects main mode.
        EXPECT_EQ(ShaderShim::bindUniforms(c.code, false), c.expected) << c.code;
    }
}

TEST(ShaderShimUniforms, BindsMainImageModeUniforms)
{
    struct Case {
        const char* code;
        const char* expected;
    };
    // Here the Shadertoy-style names (iTime, iChannel3, iFrame, iChannelResolution) are removed,
    // so only the two separating spaces remain. Other names bind to iTime, iResolution.xy or
    // iChannel0. iResolution as vec2 and u_sprite_size are refused in this mode.
    const Case cases[] = {
        {"uniform vec3 iChannelResolution[4];", ""},
        {"uniform float iTime; uniform sampler2D iChannel3; uniform int iFrame;", "  "},
        {"uniform vec2 iResolution;", "#error unsupported uniform iResolution - no host binding is available\n"},
        {"uniform sampler2D u_texture;", "sampler2D u_texture = iChannel0;"},
        {"uniform float time;", "float time = iTime;"},
        {"uniform vec2 u_resolution;", "vec2 u_resolution = iResolution.xy;"},
        {"uniform vec3 resolution;", "vec3 resolution = vec3(iResolution.xy, 1.0);"},
        {"uniform float u_sprite_size;", "#error unsupported uniform u_sprite_size - no host binding is available\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ShaderShim::bindUniforms(c.code, true), c.expected) << c.code;
    }
}

TEST(ShaderShimUniforms, GlslBindsTheFirstChannelThroughADefine)
{
    const auto program = ShaderShim::translate(
        "uniform sampler2D u_texture;\nuniform float time;\n"
        "void mainImage(out vec4 c, in vec2 p) { c = texture(u_texture, p) * time; }\n");
    // The segment starts with the blank line left by u_texture, then the time binding. 22
    // characters cover "\n", the 19-character line, "\n" and "v".
    EXPECT_EQ(glslSegment(program).substr(0, 22), "\nfloat time = iTime;\nv");
    const auto& fragment = program.glsl.fragmentSource;
    // In GLSL the sampler is bound by a #define ahead of the user segment, while Metal keeps a
    // declared variable.
    EXPECT_LT(fragment.find("#define u_texture iChannel0\n"), fragment.find("float time = iTime;"));
    EXPECT_NE(metalCode(program).find("sampler2D u_texture = iChannel0;"), std::string::npos);
}

TEST(ShaderShimTranslate, PutsErrorLinesAfterTheIsfDefineBlock)
{
    const std::string text =
        "/*{\"ISFVSN\": \"2\", \"INPUTS\": [{\"NAME\": \"amount\", \"TYPE\": \"float\"}]}*/\n"
        "uniform float a;\nuniform float b;\nvoid main() { gl_FragColor = vec4(amount * TIME); }\n";
    const auto program = ShaderShim::translate(text);
    ASSERT_EQ(program.inputs.size(), 1u);
    EXPECT_EQ(program.inputs[0].name, "amount");
    const std::string code = metalCode(program);
    // The Metal user code is preceded by defines mapping ISF names to host names and a #line
    // directive naming "shader".
    const std::string defines =
        "#define TIME u_time\n#define TIMEDELTA kel_delta\n#define FRAMEINDEX kel_frame\n#define DATE kel_date\n"
        "#define RENDERSIZE u_sprite_size\n#define PASSINDEX 0\n#define isf_FragNormCoord v_tex_coord\n"
        "#line 1 \"shader\"\n";
    EXPECT_EQ(code.substr(0, defines.size()), defines);
    const std::string rest = code.substr(defines.size());
    // The error lines open the user code, straight after the define block.
    EXPECT_EQ(rest.rfind("#error unsupported uniform a - no host binding is available\n"
                         "#error unsupported uniform b - no host binding is available\n",
                         0),
              0u);
    // Only the two error lines add line feeds; the ISF header and everything else keep their line
    // count.
    EXPECT_EQ(lineFeeds(rest), lineFeeds(text) + 2);

    const std::string segment = glslSegment(program);
    EXPECT_EQ(segment.rfind("#error unsupported uniform a", 0), 0u);
    EXPECT_EQ(lineFeeds(segment), lineFeeds(text) + 2);
    // GLSL gets the same isf_FragNormCoord define but no #line directive, since it maps lines
    // through lineMap.
    EXPECT_NE(program.glsl.fragmentSource.find("#define isf_FragNormCoord v_tex_coord\n"), std::string::npos);
    EXPECT_EQ(program.glsl.fragmentSource.find("#line"), std::string::npos);
}

TEST(ShaderShimTranslate, KeepsLineCountsOfPlainShaders)
{
    // The CRLF ending and the two-line block comment must both keep their line feeds.
    const std::string text = "#version 300 es\r\nprecision highp float;\nout vec4 o;\n/* a\nb */\nvoid main()\n{\n  o = vec4(1.0);\n}";
    const auto program = ShaderShim::translate(text);
    EXPECT_EQ(lineFeeds(metalCode(program)), lineFeeds(text));
    EXPECT_EQ(lineFeeds(glslSegment(program)), lineFeeds(text));
    // No ISF inputs means no input count.
    EXPECT_EQ(program.glsl.inputCount, 0);
}

TEST(ShaderShimTranslate, ReadsInvalidUtf8AndNulAsCharacters)
{
    const std::string text = std::string("void main() { gl_FragColor = vec4(1.0); } // \xFF\xFE") + '\0' + "x\n\xC3";
    const auto program = ShaderShim::translate(text);
    // The UTF-8 bytes EF BF BD encode U+FFFD, the replacement character, which stands in for the
    // invalid bytes.
    EXPECT_NE(program.glsl.fragmentSource.find("\xEF\xBF\xBD"), std::string::npos);
    // The one line feed after the NUL survives, so NUL does not end the text.
    EXPECT_EQ(lineFeeds(glslSegment(program)), 1);
}

TEST(ShaderShimTranslate, RunsConcurrentlyWithTheSameResult)
{
    // The text has an ISF input, a struct, a bound uniform, TIME and an array constructor, so many
    // steps run in each call.
    const std::string text =
        "/*{\"INPUTS\": [{\"NAME\": \"k\", \"TYPE\": \"float\"}]}*/\nstruct S { float s; };\nuniform float time;\n"
        "void main() { S v = S(k); gl_FragColor = vec4(float[2](v.s, TIME)[0]); }\n";
    // A single-threaded result is the reference; four threads then make 25 translations each and
    // count any output that differs.
    const ShaderShim::Program expected = ShaderShim::translate(text);
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                const auto program = ShaderShim::translate(text);
                if (program.source != expected.source || program.glsl.fragmentSource != expected.glsl.fragmentSource) {
                    ++mismatches;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace kel::shaders
