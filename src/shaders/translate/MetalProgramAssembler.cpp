/*
 * Builds one Metal source by joining text pieces in a fixed order: the compatibility prelude,
 * which ends by opening struct KelShader, then the host members for the mode, in main mode one
 * member per ISF input, then the translated code, a closing brace, and the host template with the
 * uniform struct and both entry points. Because the user's code lands inside KelShader, its
 * functions become members, and kel_fragment reaches them through a KelShader value it builds by
 * aggregate initialisation. That initialisation follows member order, so each member list and its
 * fragment initialiser list must change together. Each fixed piece is built once into a
 * function-local static.
 */
#include "shaders/translate/MetalProgramAssembler.h"

namespace kel::shaders {

namespace {

// The mat2/mat3/mat4 macros come after the kel_mat overloads, so the float2x2(...) calls inside
// those overloads are left alone. dFdy is negated to match the y axis that the fragment functions
// flip when they build gl_FragCoord.
const char* const kPrelude = R"(#include <metal_stdlib>
using namespace metal;
// ---- GLSL compatibility ----
typedef float2 vec2;
typedef float3 vec3;
typedef float4 vec4;
typedef int2 ivec2;
typedef int3 ivec3;
typedef int4 ivec4;
typedef uint2 uvec2;
typedef uint3 uvec3;
typedef uint4 uvec4;
typedef bool2 bvec2;
typedef bool3 bvec3;
typedef bool4 bvec4;
typedef float2x2 mat2;
typedef float3x3 mat3;
typedef float4x4 mat4;
typedef texture2d<float> sampler2D;
constexpr sampler kel_sampler(address::repeat, filter::linear);
inline float4 texture2D(sampler2D t, float2 uv) { return t.sample(kel_sampler, uv); }
inline float4 texture(sampler2D t, float2 uv) { return t.sample(kel_sampler, uv); }
inline float4 textureLod(sampler2D t, float2 uv, float lod) { return t.sample(kel_sampler, uv, level(lod)); }
inline float4 texelFetch(sampler2D t, ivec2 p, int lod) { return t.read(uint2(p), uint(lod)); }
inline ivec2 textureSize(sampler2D t, int lod) { return ivec2(int(t.get_width(uint(lod))), int(t.get_height(uint(lod)))); }
inline vec4 TDOutputSwizzle(vec4 c) { return c; }
template <typename T, typename U> inline auto lessThan(T a, U b) { return a < b; }
template <typename T, typename U> inline auto lessThanEqual(T a, U b) { return a <= b; }
template <typename T, typename U> inline auto greaterThan(T a, U b) { return a > b; }
template <typename T, typename U> inline auto greaterThanEqual(T a, U b) { return a >= b; }
template <typename T, typename U> inline auto equal(T a, U b) { return a == b; }
template <typename T, typename U> inline auto notEqual(T a, U b) { return a != b; }
template <typename T> inline auto not_(T a) { return !a; }
// GLSL mod is floored, not truncated like fmod.
template <typename T, typename U> inline T mod(T x, U y) { return x - y * floor(x / y); }
// GLSL two-argument atan is MSL atan2.
inline float atan(float y, float x) { return atan2(y, x); }
inline float2 atan(float2 y, float2 x) { return atan2(y, x); }
inline float3 atan(float3 y, float3 x) { return atan2(y, x); }
inline float4 atan(float4 y, float4 x) { return atan2(y, x); }
template <typename T> inline T inversesqrt(T x) { return rsqrt(x); }
template <typename T> inline T dFdx(T x) { return dfdx(x); }
template <typename T> inline T dFdy(T x) { return -dfdy(x); }
template <typename T> inline T radians(T x) { return x * (M_PI_F / 180.0); }
template <typename T> inline T degrees(T x) { return x * (180.0 / M_PI_F); }
// GLSL matrix constructors (column-major scalar lists, scalar → diagonal).
inline float2x2 kel_mat2(float2x2 m) { return m; }
inline float2x2 kel_mat2(float2 a, float2 b) { return float2x2(a, b); }
inline float2x2 kel_mat2(float a, float b, float c, float d) { return float2x2(float2(a, b), float2(c, d)); }
inline float2x2 kel_mat2(float s) { return float2x2(float2(s, 0.0), float2(0.0, s)); }
inline float3x3 kel_mat3(float3x3 m) { return m; }
inline float3x3 kel_mat3(float3 a, float3 b, float3 c) { return float3x3(a, b, c); }
inline float3x3 kel_mat3(float a, float b, float c, float d, float e, float f, float g, float h, float i) { return float3x3(float3(a, b, c), float3(d, e, f), float3(g, h, i)); }
inline float3x3 kel_mat3(float s) { return float3x3(float3(s, 0.0, 0.0), float3(0.0, s, 0.0), float3(0.0, 0.0, s)); }
inline float4x4 kel_mat4(float4x4 m) { return m; }
inline float4x4 kel_mat4(float4 a, float4 b, float4 c, float4 d) { return float4x4(a, b, c, d); }
inline float4x4 kel_mat4(float s) { return float4x4(float4(s, 0.0, 0.0, 0.0), float4(0.0, s, 0.0, 0.0), float4(0.0, 0.0, s, 0.0), float4(0.0, 0.0, 0.0, s)); }
#define mat2(...) kel_mat2(__VA_ARGS__)
#define mat3(...) kel_mat3(__VA_ARGS__)
#define mat4(...) kel_mat4(__VA_ARGS__)

struct KelShader {
)";

// Kept in step with kMainFragment's initialiser list, one entry per member in this order (u_time
// from u.time through kel_date from u.date). ISF input members are appended after kel_date, so
// their initialisers must follow u.date.
const char* const kMainMembers = R"(    float u_time;
    vec2 u_sprite_size;
    vec2 v_tex_coord;
    vec4 gl_FragColor;
    sampler2D u_texture;
    vec4 gl_FragCoord;
    vec3 vUV;
    float uTime;
    float kel_delta;
    int kel_frame;
    vec4 kel_date;
)";

// kMainImageFragment initialises the first thirteen members in order; iSampleRate and iChannelTime
// have default member initialisers and take no entry there.
const char* const kMainImageMembers = R"(    float iTime;
    float iTimeDelta;
    int iFrame;
    vec3 iResolution;
    vec4 iMouse;
    vec4 iDate;
    sampler2D iChannel0;
    sampler2D iChannel1;
    sampler2D iChannel2;
    sampler2D iChannel3;
    vec3 iChannelResolution[4];
    vec4 gl_FragCoord;
    float iFrameRate;
    float iSampleRate = 44100.0;
    float iChannelTime[4] = {0.0, 0.0, 0.0, 0.0};
)";

// Mirrors KelUniformBlock byte for byte: float2 aligns to 8, so resolution moves from 12 to 16;
// float4 aligns to 16, so date sits at 32; the struct is 48 bytes. vid 0, 1 and 2 give p = (0,0),
// (2,0) and (0,2), so the clip positions (-1,-1), (3,-1) and (-1,3) form one triangle covering the
// whole clip square.
const char* const kUniformsAndVertex = R"(struct KelUniforms {
    float time;
    float timeDelta;
    int frame;
    float2 resolution;
    float4 date;
};

vertex float4 kel_vertex(uint vid [[vertex_id]]) {
    float2 p = float2(float((vid << 1) & 2), float(vid & 2));
    return float4(p * 2.0 - 1.0, 0.0, 1.0);
}

)";

// coord flips y so the origin is bottom-left. With a height of 600, pos.y 0.5 becomes 599.5.
// assemble replaces the placeholder after u.date with the inputs' initialisers, each starting with
// ", "; with no inputs it becomes empty.
const char* const kMainFragment = R"(fragment float4 kel_fragment(float4 pos [[position]],
                             constant KelUniforms &u [[buffer(0)]],
                             constant float4 *kel_inputs [[buffer(1)]],
                             texture2d<float> kel_ch0 [[texture(0)]],
                             texture2d<float> kel_ch1 [[texture(1)]],
                             texture2d<float> kel_ch2 [[texture(2)]],
                             texture2d<float> kel_ch3 [[texture(3)]]) {
    vec2 coord = vec2(pos.x, u.resolution.y - pos.y);
    KelShader z = {
        u.time,
        u.resolution,
        coord / u.resolution,
        vec4(0.0),
        kel_ch0,
        vec4(coord, 0.0, 1.0),
        vec3(coord / u.resolution, 0.0),
        u.time,
        u.timeDelta,
        u.frame,
        u.date /*kel_input_values*/
    };
    z.kel_main();
    return z.gl_FragColor;
}
)";

// iMouse is zero, and every iChannelResolution entry is fixed rather than read from the bound
// textures. iFrameRate is 1/timeDelta, so 0.016 gives 62.5, and a delta of 0 gives 0 instead of
// dividing by zero. Alpha is forced to 1 on return.
const char* const kMainImageFragment = R"(fragment float4 kel_fragment(float4 pos [[position]],
                             constant KelUniforms &u [[buffer(0)]],
                             texture2d<float> kel_ch0 [[texture(0)]],
                             texture2d<float> kel_ch1 [[texture(1)]],
                             texture2d<float> kel_ch2 [[texture(2)]],
                             texture2d<float> kel_ch3 [[texture(3)]]) {
    KelShader z = {
        u.time,
        u.timeDelta,
        u.frame,
        vec3(u.resolution, 1.0),
        vec4(0.0),
        u.date,
        kel_ch0,
        kel_ch1,
        kel_ch2,
        kel_ch3,
        {vec3(256.0, 256.0, 1.0), vec3(256.0, 256.0, 1.0), vec3(256.0, 256.0, 1.0), vec3(256.0, 256.0, 1.0)},
        vec4(pos.x, u.resolution.y - pos.y, 0.0, 1.0),
        u.timeDelta > 0.0 ? 1.0 / u.timeDelta : 0.0
    };
    vec4 kel_color = vec4(0.0);
    z.mainImage(kel_color, vec2(pos.x, u.resolution.y - pos.y));
    return vec4(kel_color.rgb, 1.0);
}
)";

// Only kMainFragment contains this text, so assemble's replacement has no effect in mainImage
// mode.
constexpr std::string_view kPlaceholder = "/*kel_input_values*/";

}  // namespace

const std::string& MetalProgramAssembler::prelude()
{
    static const std::string text = kPrelude;
    return text;
}

const std::string& MetalProgramAssembler::hostMembers(TranslationMode mode)
{
    static const std::string main = kMainMembers;
    static const std::string mainImage = kMainImageMembers;
    // Any mode other than main gets the mainImage members.
    return mode == TranslationMode::main ? main : mainImage;
}

const std::string& MetalProgramAssembler::hostTemplate(TranslationMode mode)
{
    // Both templates share the uniform struct and vertex function and differ only in the fragment
    // function.
    static const std::string main = std::string(kUniformsAndVertex) + kMainFragment;
    static const std::string mainImage = std::string(kUniformsAndVertex) + kMainImageFragment;
    return mode == TranslationMode::main ? main : mainImage;
}

// Both bool_ and event become bool. The trailing return covers values outside the listed kinds.
std::string_view MetalProgramAssembler::memberType(ISFDocument::Input::Kind kind)
{
    using Kind = ISFDocument::Input::Kind;
    switch (kind) {
    case Kind::float_: return "float";
    case Kind::bool_:
    case Kind::event: return "bool";
    case Kind::long_: return "int";
    case Kind::color: return "vec4";
    case Kind::point2D: return "vec2";
    }
    return "float";
}

std::string MetalProgramAssembler::assemble(TranslationMode mode, std::string_view code,
                                            const std::vector<ISFDocument::Input>& inputs)
{
    const bool main = mode == TranslationMode::main;
    std::string source;
    // The extra 4096 is headroom for the members and host template, so most assemblies avoid
    // reallocating.
    source.reserve(prelude().size() + code.size() + 4096);
    source += prelude();
    source += hostMembers(mode);
    std::string initialisers;
    // Inputs get members only in main mode; in mainImage mode they are ignored and the template
    // has no placeholder for them.
    if (main) {
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            source += memberType(inputs[i].kind);
            source += ' ';
            source += inputs[i].name;
            source += ";\n";
            // Index i is passed so each initialiser can refer to its own element, matching
            // Program's rule that input i is element i of the input buffer.
            initialisers += ", " + inputs[i].metalValueExpression(i);
        }
    }
    // The #line markers restart numbering, so Metal compiler messages give line numbers within the
    // user's code (file "shader") or within the host text (file "kel_host").
    source += "\n#line 1 \"shader\"\n";
    source += code;
    // This closes KelShader, which the prelude opened.
    source += "\n#line 1 \"kel_host\"\n};\n";
    std::string host = hostTemplate(mode);
    // Only the first occurrence is replaced.
    if (const auto at = host.find(kPlaceholder); at != std::string::npos) {
        host.replace(at, kPlaceholder.size(), initialisers);
    }
    source += host;
    return source;
}

}  // namespace kel::shaders
