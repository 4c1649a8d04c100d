// Compiles translated programs on Mesa's llvmpipe through a headless EGL
// context: the corpus must compile and link, and compiler messages must name
// the user's lines.

#include "ShaderTestText.h"

#include "platform/gfx/EglSurfacelessContext.h"
#include "shaders/gl/GlslProgramCompiler.h"
#include "shaders/translate/KelUniformBlock.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace kel::shaders {
namespace {

using test::glslSegment;
using test::lineFeeds;
using test::metalCode;

// Reads the whole file as bytes; a file that cannot be read gives an empty string.
std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// One headless context is shared by the whole suite. A creation failure is kept as text, so each
// test fails with the reason in SetUp.
class GlslCompile : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        try {
            s_context = gfx::EglSurfacelessContext::create();
        } catch (const std::exception& e) {
            s_contextError = e.what();
        }
    }
    static void TearDownTestSuite() { s_context.reset(); }

    void SetUp() override
    {
        ASSERT_TRUE(s_context) << "no headless OpenGL 4.5 core context: " << s_contextError;
        // The context is made current again for each test, so the GL calls in the test body go to
        // it.
        ASSERT_TRUE(s_context->makeCurrent());
    }

    static Result<CompiledGlslProgram> compile(const std::string& text)
    {
        return GlslProgramCompiler::compile(ShaderShim::translate(text).glsl);
    }

    static std::string errorOf(const std::string& text)
    {
        const auto result = compile(text);
        // Returns the error message, or the fixed text "<compiled>" when compilation succeeds, so
        // a test can check one string either way.
        return result.ok() ? "<compiled>" : result.error().message;
    }

    static std::unique_ptr<gfx::EglSurfacelessContext> s_context;
    static std::string s_contextError;
};

std::unique_ptr<gfx::EglSurfacelessContext> GlslCompile::s_context;
std::string GlslCompile::s_contextError;

int errorLineCount(const std::string& code)
{
    int count = 0;
    // Counts every occurrence of "#error", searching again from one character past each hit.
    for (std::size_t at = code.find("#error"); at != std::string::npos; at = code.find("#error", at + 1)) {
        ++count;
    }
    return count;
}

TEST_F(GlslCompile, EveryCorpusShaderCompilesAndKeepsItsLines)
{
    int seen = 0;
    for (const auto& entry : std::filesystem::directory_iterator(KEL_SHADER_FIXTURES_DIR)) {
        ++seen;
        const std::string name = entry.path().filename().string();
        const std::string text = readFile(entry.path());
        ShaderShim::Program program;
        ASSERT_NO_THROW(program = ShaderShim::translate(text)) << name;

        // The user segment must contain no #error lines and keep the source's line-feed count, so
        // compiler positions map back one to one.
        const std::string segment = glslSegment(program);
        const int errors = errorLineCount(segment);
        EXPECT_EQ(errors, 0) << name;
        EXPECT_EQ(lineFeeds(segment), lineFeeds(text) + errors) << name;
        std::string metal = metalCode(program);
        if (!program.inputs.empty() || text.rfind("/*{", 0) == 0) {
            metal = metal.substr(metal.find("#line 1 \"shader\"\n") + 17);
        }
        EXPECT_EQ(lineFeeds(metal), lineFeeds(text) + errors) << name;

        const auto compiled = GlslProgramCompiler::compile(program.glsl);
        EXPECT_TRUE(compiled.ok()) << name << ":\n" << (compiled.ok() ? "" : compiled.error().message);
        if (compiled.ok()) {
            EXPECT_NE(compiled->program.id(), 0u);
        }
    }
    // Requires at least 15 entries, so an empty or wrong directory fails the test.
    EXPECT_GE(seen, 15);
}

TEST_F(GlslCompile, UniformBlockHasTheHostLayout)
{
    auto compiled = compile("void main() { gl_FragColor = vec4(u_time, TDOutputSwizzle(kel_date).x, 0.0, 1.0); }");
    ASSERT_TRUE(compiled.ok()) << compiled.error().message;
    const GLuint program = compiled->program.id();
    const GLuint block = glGetUniformBlockIndex(program, "KelUniforms");
    ASSERT_NE(block, GL_INVALID_INDEX);
    GLint size = 0;
    glGetActiveUniformBlockiv(program, block, GL_UNIFORM_BLOCK_DATA_SIZE, &size);
    // Under std140, floats sit at 0 and 4, the int at 8, the vec2 aligned to 8 at 16 and the vec4
    // aligned to 16 at 32, for 48 bytes in all. Both the GL values and the host struct must match
    // these numbers.
    EXPECT_EQ(size, 48);
    EXPECT_EQ(static_cast<std::size_t>(size), sizeof(KelUniformBlock));

    const char* names[] = {"KelUniforms.time", "KelUniforms.timeDelta", "KelUniforms.frame", "KelUniforms.resolution",
                           "KelUniforms.date"};
    GLuint indices[5] = {};
    glGetUniformIndices(program, 5, names, indices);
    GLint offsets[5] = {};
    for (const GLuint index : indices) {
        ASSERT_NE(index, GL_INVALID_INDEX);
    }
    glGetActiveUniformsiv(program, 5, indices, GL_UNIFORM_OFFSET, offsets);
    const std::size_t hostOffsets[5] = {offsetof(KelUniformBlock, time), offsetof(KelUniformBlock, timeDelta),
                                        offsetof(KelUniformBlock, frame), offsetof(KelUniformBlock, resolution),
                                        offsetof(KelUniformBlock, date)};
    const GLint expected[5] = {0, 4, 8, 16, 32};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(offsets[i], expected[i]) << names[i];
        EXPECT_EQ(static_cast<std::size_t>(offsets[i]), hostOffsets[i]) << names[i];
    }
}

TEST_F(GlslCompile, ErrorsNameTheUsersLines)
{
    EXPECT_NE(errorOf("void main() {\n  float a = 1.0;\n  gl_FragColor = vec4(undeclared);\n}\n").find("shader:3:"),
              std::string::npos);

    const std::string isf =
        "/*{\n  \"ISFVSN\": \"2\",\n  \"INPUTS\": [\n    {\"NAME\": \"level\", \"TYPE\": \"float\"}\n  ]\n}*/\n"
        "void main() {\n  float a = level;\n  gl_FragColor = vec4(missing);\n}\n";
    const std::string isfError = errorOf(isf);
    EXPECT_NE(isfError.find("shader:9:"), std::string::npos) << isfError;

    // A main with a parameter clashes with the host's kel_main() call. The error is named in
    // kel_host, and no raw "0:" position is left.
    const std::string hostError = errorOf("void main(int x) { gl_FragColor = vec4(float(x)); }\n");
    EXPECT_NE(hostError.find("kel_host:1:"), std::string::npos) << hostError;
    EXPECT_EQ(hostError.find("0:"), std::string::npos) << hostError;
}

TEST_F(GlslCompile, UnsupportedUniformsAreReportedInOrderAndShiftTheCode)
{
    const std::string text =
        "uniform float a;\nuniform vec2 b;\nuniform int c;\nvoid main() {\n  gl_FragColor = vec4(1.0);\n}\n";
    const std::string log = errorOf(text);
    std::size_t at = 0;
    for (const char* expected : {"shader:1:1: preprocessor error: #error unsupported uniform a - no host binding is available",
                                 "shader:2:1: preprocessor error: #error unsupported uniform b - no host binding is available",
                                 "shader:3:1: preprocessor error: #error unsupported uniform c - no host binding is available"}) {
        // Each search starts at the previous match, so the three messages must appear in this
        // order.
        at = log.find(expected, at);
        ASSERT_NE(at, std::string::npos) << expected << " in\n" << log;
    }
    // The compiler stops at the directives; the text and its map show where
    // the code went.
    const auto program = ShaderShim::translate(text);
    const auto& map = program.glsl.lineMap;
    const std::string& fragment = program.glsl.fragmentSource;
    EXPECT_EQ(test::lines(fragment, map.firstShaderLine, map.firstShaderLine + 3),
              "#error unsupported uniform a - no host binding is available\n"
              "#error unsupported uniform b - no host binding is available\n"
              "#error unsupported uniform c - no host binding is available\n");
    EXPECT_EQ(test::lines(fragment, map.firstShaderLine + 3 + 3, map.firstShaderLine + 3 + 4), "void kel_main() {\n");
}

TEST_F(GlslCompile, ANulByteDoesNotCutTheText)
{
    // The NUL byte sits inside the string, so the trailing non-GLSL text also reaches the compiler
    // and makes it fail.
    const std::string text = std::string("void main() { gl_FragColor = vec4(1.0); }\n") + '\0' + " this is not GLSL\n";
    EXPECT_NE(errorOf(text), "<compiled>");
}

TEST_F(GlslCompile, ReservedWordsAsInputNamesFailInThePrelude)
{
    const std::string log =
        errorOf("/*{\"INPUTS\": [{\"NAME\": \"sample\", \"TYPE\": \"float\"}]}*/\nvoid main() { gl_FragColor = vec4(1.0); }");
    // The input is declared in the prelude, so a reserved name as input fails there and not in
    // shader.
    EXPECT_NE(log.find("kel_prelude:"), std::string::npos) << log;
}

TEST(GlProgramHandle, MovesOwnership)
{
    GlProgramHandle a(7);
    GlProgramHandle b(std::move(a));
    // The moved-from handle reads 0; release returns the id and leaves b empty, so b tests false.
    EXPECT_EQ(a.id(), 0u);
    EXPECT_EQ(b.release(), 7u);
    EXPECT_FALSE(b);
}

}  // namespace
}  // namespace kel::shaders
