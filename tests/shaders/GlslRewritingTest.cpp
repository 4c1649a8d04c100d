/*
 * Checks the text rewrites that turn GLSL into the Metal form. It runs whole snippets through
 * ShaderShim::preprocess, tries the struct-constructor, array-constructor and swizzle passes one
 * at a time, and runs a full translate whose GLSL and Metal segments are compared. Every row pins
 * the exact output, so spacing matters. Some removed declarations and comments become runs of
 * spaces of the same length, while directives and precision lines leave only their newline, so
 * later code keeps its line numbers.
 */
#include "ShaderTestText.h"

#include <gtest/gtest.h>

namespace kel::shaders {
namespace {

using test::glslSegment;
using test::metalCode;

// One table row: the source given to a rewrite and the exact text it must return.
struct Rewrite {
    std::string in;
    std::string out;
};

TEST(GlslRewritingPreprocess, RewritesConstructsMetalSpellsDifferently)
{
    // The varying vUV is adapted to its declared width. vec2 reads gain .xy, vec4 reads become
    // vec4(vUV, 1.0), vec3 reads are untouched, and with two declarations the first one wins. Only
    // whole identifiers match, so vUVx stays. Swizzles map s,t,p,q to x,y,z,w, and whitespace
    // after the dot is dropped. Once a struct declares fields named p and s, only variables
    // declared as vectors get rewritten (v.p becomes v.z, light.p stays). Comments turn into
    // spaces: the 20-character comment line becomes 20 spaces.
    const Rewrite cases[] = {
        {"#version 300 es\n  #version 100\n#define X 1\n#extension GL_OES_standard_derivatives : enable\nx",
         "\n\n#define X 1\n\nx"},
        {"precision mediump float;\nhighp vec2 p;", "\nvec2 p;"},
        {"in vec2 vUV;\nvec2 a = vUV; float vUVx;", "            \nvec2 a = vUV.xy; float vUVx;"},
        {"varying vec4 vUV;\nvec4 a = vUV;", "                 \nvec4 a = vec4(vUV, 1.0);"},
        {"in vec3 vUV;\nvec3 a = vUV;", "            \nvec3 a = vUV;"},
        {"in vec4 vUV;\nin vec2 vUV;\nx = vUV;", "            \n            \nx = vec4(vUV, 1.0);"},
        {"vec2 uv; uv.st; c.pq; x. s; obj.step; 1.5;", "vec2 uv; uv.xy; c.zw; x.x; obj.step; 1.5;"},
        {"struct Light { vec3 p; float s; };\nlight.p; vec3 v; v.p; v.s;",
         "struct Light { vec3 p; float s; };\nlight.p; vec3 v; v.z; v.x;"},
        {"void f(out float a, inout vec3 b, in vec2 c)", "void f(thread float& a, thread vec3& b, vec2 c)"},
        {"not(b); not (c); nothing(b); knot(d);", "not_(b); not_(c); nothing(b); knot(d);"},
        {"struct S { float a; };\nS s = S(1.0, f(2.0));", "struct S { float a; };\nS s = S{1.0, f(2.0)};"},
        {"struct S { float a; };\nS(S(1.0), 2.0);", "struct S { float a; };\nS{S{1.0}, 2.0};"},
        {"struct S { float a; }; struct T { S s; };\nT t = T(S(1.0));", "struct S { float a; }; struct T { S s; };\nT t = T{S{1.0}};"},
        {"float[3](1.0, 2.0, 3.0); vec2[](a, b); int [ 2 ] (f(1), 2)", "{1.0, 2.0, 3.0}; {a, b}; {f(1), 2}"},
        {"/* not(x) */ // S(1)\nx", std::string(20, ' ') + "\nx"},
    };
    for (const Rewrite& c : cases) {
        EXPECT_EQ(ShaderShim::preprocess(c.in), c.out) << c.in;
    }
}

// An unmatched S( leaves both it and the later S(2.0) unchanged, yet T(3.0) is still rewritten.
// Names with no struct declaration are never touched. The array pass is stricter: after the
// unbalanced float[2]( nothing further is rewritten, not even the well-formed int[1](3).
TEST(GlslRewritingConstructors, StopAtAnUnbalancedConstructor)
{
    EXPECT_EQ(ShaderShim::rewriteStructConstructors("struct S {}; struct T {};\nS(1.0; S(2.0); T(3.0);"),
              "struct S {}; struct T {};\nS(1.0; S(2.0); T{3.0};");
    EXPECT_EQ(ShaderShim::rewriteStructConstructors("no structs S(1)"), "no structs S(1)");
    EXPECT_EQ(ShaderShim::rewriteArrayConstructors("float[2](1.0, 2.0); float[2](1.0; int[1](3)"),
              "{1.0, 2.0}; float[2](1.0; int[1](3)");
}

// Nested calls and vector constructors inside the braces are kept, and an array constructor nested
// in an expression (bvec2[1](x)[0]) is rewritten too. A second pass finds no Type[...]( left, so
// it must return the text unchanged.
TEST(GlslRewritingConstructors, ArrayRewriteIsIdempotent)
{
    const std::string once = ShaderShim::rewriteArrayConstructors(
        "vec2 a[2] = vec2[2](vec2(1.0), vec2(2.0)); float b[] = float[](g(h(1.0)), bvec2[1](x)[0] ? 1.0 : 0.0);");
    EXPECT_EQ(once, "vec2 a[2] = {vec2(1.0), vec2(2.0)}; float b[] = {g(h(1.0)), {x}[0] ? 1.0 : 0.0};");
    EXPECT_EQ(ShaderShim::rewriteArrayConstructors(once), once);
}

// p.s and p.t stay because P declares fields s and t and p is not declared as a vector. p.st still
// becomes p.xy because st is not a field. A variable declared vec4 wins over a same-named struct
// field. Call results such as f().stpq are rewritten with no declaration at all. A newline and
// indent after the dot are removed as well.
TEST(GlslRewritingSwizzles, KnowsVectorsAndSwizzleNamedFields)
{
    const Rewrite cases[] = {
        {"struct P { float s; vec2 t ; };\np.s; p.t; p.st; q.s;", "struct P { float s; vec2 t ; };\np.s; p.t; p.xy; q.s;"},
        {"struct P { float s; };\nvec4 p;\np.s;", "struct P { float s; };\nvec4 p;\np.x;"},
        {"ivec3 n; n.pqs; f().stpq;", "ivec3 n; n.zwx; f().xyzw;"},
        {"a.\n  st", "a.xy"},
    };
    for (const Rewrite& c : cases) {
        EXPECT_EQ(ShaderShim::rewriteSwizzles(c.in), c.out) << c.in;
    }
}

// Both backends rename main to kel_main and adapt vUV to .xy, but only the Metal side rewrites the
// .st that follows. Only the Metal side changes out/inout parameters, not(), and struct and array
// constructors. The GLSL segment loses the version, precision and highp text and renames
// gl_FragColor and gl_FragCoord to kel_ names.
TEST(GlslRewritingBackends, GlslSkipsTheMetalOnlyRules)
{
    const std::string body =
        "#version 300 es\n"
        "precision mediump float;\n"
        "struct S { float a; };\n"
        "out vec4 color;\n"
        "in vec2 vUV;\n"
        "void f(out float a, inout vec3 b, in vec2 c) { a = 1.0; }\n"
        "void main() {\n"
        "  highp vec2 uv = vUV.st;\n"
        "  bool n = not(bvec2(true)).x;\n"
        "  S s = S(1.0);\n"
        "  float k[3] = float[3](1.0, 2.0, 3.0);\n"
        "  color = vec4(uv, s.a, gl_FragCoord.x);\n"
        "}\n";
    const auto program = ShaderShim::translate(body);
    const std::string glsl = glslSegment(program);
    for (const char* kept : {"vUV.xy.st", "out float a, inout vec3 b, in vec2 c", "not(bvec2(true))", "S(1.0)",
                             "float[3](1.0, 2.0, 3.0)", "void kel_main()", "kel_FragColor = vec4(uv, s.a, kel_FragCoord.x)"}) {
        EXPECT_NE(glsl.find(kept), std::string::npos) << kept << " in\n" << glsl;
    }
    // "gl_Frag" is a prefix, so this one check covers both gl_FragColor and gl_FragCoord.
    for (const char* gone : {"#version", "precision", "highp", "gl_Frag"}) {
        EXPECT_EQ(glsl.find(gone), std::string::npos) << gone << " in\n" << glsl;
    }

    // In the Metal code gl_FragColor and gl_FragCoord keep their names, unlike in the GLSL
    // segment.
    const std::string metal = metalCode(program);
    for (const char* rewritten : {"vUV.xy.xy", "thread float& a, thread vec3& b, vec2 c", "not_(bvec2(true))", "S{1.0}",
                                  "{1.0, 2.0, 3.0}", "void kel_main()", "gl_FragColor = vec4(uv, s.a, gl_FragCoord.x)"}) {
        EXPECT_NE(metal.find(rewritten), std::string::npos) << rewritten << " in\n" << metal;
    }
}

}  // namespace
}  // namespace kel::shaders
