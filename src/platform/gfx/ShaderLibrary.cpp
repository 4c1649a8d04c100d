/*
 * GLSL source text for the renderer, all targeting GLSL 450 core. The shared vertex shader draws
 * one full-screen triangle. The prelude is pasted ahead of each generated fragment program and
 * supplies premultiplied-colour helpers, edge-aware leaf sampling and the blend functions. The
 * blur, downsample and UYVY strings are complete fragment programs for their own passes. Each
 * fragment program works in gl_FragCoord pixel units, so the viewport must map one fragment to one
 * output pixel.
 */
#include "platform/gfx/ShaderLibrary.h"

namespace kel::gfx::shaderlib {

// Uses no vertex buffer or attributes: drawing three vertices gives IDs 0, 1 and 2, which map to v
// = (0,0), (2,0) and (0,2). Those become clip positions (-1,-1), (3,-1) and (-1,3), a triangle
// that covers the whole clip square.
const char* const kVertexShader = R"(#version 450 core
void main()
{
    vec2 v = vec2((gl_VertexID << 1) & 2, gl_VertexID & 2);
    gl_Position = vec4(v * 2.0 - 1.0, 0.0, 1.0);
}
)";

// Formulas are the premultiplied ones: colour filters unpremultiply (0 where
// alpha <= 0), compute and premultiply again; blends use
// co = cS(1 - aB) + cB(1 - aS) + aS aB f(CB, CS), ao = aS + aB(1 - aS).
const char* const kFragmentPrelude = R"(#version 450 core
out vec4 fragColor;
uniform vec4 u_map;

vec3 unpremul(vec4 c) { return c.a > 0.0 ? c.rgb * (1.0 / c.a) : vec3(0.0); }

// Leaves sample clamped to the edge and multiply by the share of the
// bilinear footprint inside the texture: exactly a transparent border.
float coverage(vec2 uv, vec2 size)
{
    vec2 t = uv * size;
    vec2 c = clamp(min(t + 0.5, size - t + 0.5), 0.0, 1.0);
    return c.x * c.y;
}

vec4 sampleLeaf(sampler2D s, vec2 uv, vec2 size)
{
    return textureLod(s, uv, 0.0) * coverage(uv, size);
}

// A texture whose alpha is meaningless (BGRX): alpha 1 inside.
vec4 sampleOpaque(sampler2D s, vec2 uv, vec2 size)
{
    float k = coverage(uv, size);
    return vec4(textureLod(s, uv, 0.0).rgb * k, k);
}

// Crops multiply by their inside test instead of branching: a branch per
// pixel costs more than the fetch on a SIMD rasteriser.
float inside(vec2 p, vec4 r) { return float(p.x >= r.x && p.x < r.z && p.y >= r.y && p.y < r.w); }

// A texture whose edge texels hold up to its region r (the sampler clamps to
// the edge) and that is transparent outside r.
vec4 sampleClamped(sampler2D s, vec2 uv, vec2 p, vec4 r) { return textureLod(s, uv, 0.0) * inside(p, r); }

vec4 toUnpremul(vec4 c) { return vec4(unpremul(c), c.a); }
vec4 toPremul(vec4 v) { return vec4(v.rgb * v.a, v.a); }
// What the next filter sees after premultiplying and unpremultiplying again.
vec4 rezero(vec4 v) { return vec4(v.a > 0.0 ? v.rgb : vec3(0.0), v.a); }

vec4 colorMatrixU(vec4 v, mat4 m, vec4 bias) { return m * v + bias; }

vec4 hueU(vec4 v, mat3 m) { return vec4(m * v.rgb, v.a); }

vec4 colorControlsU(vec4 v, vec3 scb)
{
    vec3 c1 = v.rgb + scb.y;
    float l = dot(c1, vec3(0.2125, 0.7154, 0.0721));
    vec3 c2 = vec3(l) + scb.x * (c1 - vec3(l));
    return vec4((c2 - 0.5) * scb.z + 0.5, v.a);
}

vec4 sourceOver(vec4 s, vec4 b) { return s + b * (1.0 - s.a); }

float colorBurnF(float b, float s) { return b == 1.0 ? 1.0 : (s == 0.0 ? 0.0 : 1.0 - min(1.0, (1.0 - b) / s)); }
float colorDodgeF(float b, float s) { return b == 0.0 ? 0.0 : (s == 1.0 ? 1.0 : min(1.0, b / (1.0 - s))); }
float overlayF(float b, float s) { return b <= 0.5 ? 2.0 * b * s : 1.0 - 2.0 * (1.0 - b) * (1.0 - s); }
float softLightD(float x) { return x <= 0.25 ? ((16.0 * x - 12.0) * x + 4.0) * x : sqrt(max(x, 0.0)); }
float softLightF(float b, float s)
{
    return s <= 0.5 ? b - (1.0 - 2.0 * s) * b * (1.0 - b) : b + (2.0 * s - 1.0) * (softLightD(b) - b);
}
float vividLightF(float b, float s) { return s <= 0.5 ? colorBurnF(b, 2.0 * s) : colorDodgeF(b, 2.0 * s - 1.0); }

vec3 blend_darken(vec3 b, vec3 s) { return min(b, s); }
vec3 blend_lighten(vec3 b, vec3 s) { return max(b, s); }
vec3 blend_multiply(vec3 b, vec3 s) { return b * s; }
vec3 blend_screen(vec3 b, vec3 s) { return b + s - b * s; }
vec3 blend_colorBurn(vec3 b, vec3 s) { return vec3(colorBurnF(b.r, s.r), colorBurnF(b.g, s.g), colorBurnF(b.b, s.b)); }
vec3 blend_linearBurn(vec3 b, vec3 s) { return max(vec3(0.0), b + s - 1.0); }
vec3 blend_overlay(vec3 b, vec3 s) { return vec3(overlayF(b.r, s.r), overlayF(b.g, s.g), overlayF(b.b, s.b)); }
vec3 blend_hardLight(vec3 b, vec3 s) { return vec3(overlayF(s.r, b.r), overlayF(s.g, b.g), overlayF(s.b, b.b)); }
vec3 blend_softLight(vec3 b, vec3 s) { return vec3(softLightF(b.r, s.r), softLightF(b.g, s.g), softLightF(b.b, s.b)); }
vec3 blend_vividLight(vec3 b, vec3 s) { return vec3(vividLightF(b.r, s.r), vividLightF(b.g, s.g), vividLightF(b.b, s.b)); }
vec3 blend_difference(vec3 b, vec3 s) { return abs(b - s); }
vec3 blend_exclusion(vec3 b, vec3 s) { return b + s - 2.0 * b * s; }
vec3 blend_subtract(vec3 b, vec3 s) { return max(vec3(0.0), b - s); }

vec4 blendGeneral(vec4 s, vec4 b, vec3 f)
{
    return vec4(s.rgb * (1.0 - b.a) + b.rgb * (1.0 - s.a) + s.a * b.a * f, s.a + b.a * (1.0 - s.a));
}
)";

// gl_FragCoord is a pixel centre, such as (3.5, 2.5), divided by the source size, so the output
// grid must match the source texel grid 1:1. u_direction picks the axis, for example (1,0) for
// horizontal. Weight 0 is the centre tap, sampled once, and every other weight covers a mirrored
// pair. A flat region keeps its value only when w0 + 2·(w1 + … + w(taps-1)) = 1. u_taps must stay
// between 1 and 16, the size of the arrays.
const char* const kBlurFragment = R"(#version 450 core
out vec4 fragColor;
uniform sampler2D u_source;
uniform vec2 u_direction;
uniform int u_taps;
uniform float u_offsets[16];
uniform float u_weights[16];
void main()
{
    vec2 size = vec2(textureSize(u_source, 0));
    vec2 c = gl_FragCoord.xy;
    vec4 sum = u_weights[0] * texture(u_source, c / size);
    for (int i = 1; i < u_taps; ++i) {
        vec2 d = u_direction * u_offsets[i];
        sum += u_weights[i] * (texture(u_source, (c + d) / size) + texture(u_source, (c - d) / size));
    }
    fragColor = sum;
}
)";

// Output pixel i samples source coordinate 2i + 1, the edge shared by texels 2i and 2i + 1. For
// example, pixel 3 samples 7, between the texel centres 6.5 and 7.5. With linear filtering that
// single fetch is the mean of a 2 × 2 block, so the output should be half the source size.
const char* const kDownsampleFragment = R"(#version 450 core
out vec4 fragColor;
uniform sampler2D u_source;
void main()
{
    fragColor = texture(u_source, (2.0 * floor(gl_FragCoord.xy) + 1.0) / vec2(textureSize(u_source, 0)));
}
)";

// Each source texel packs two pixels as (Cb, Y0, Cr, Y1) in r, g, b, a, so the source is half the
// output width. Output x = 5 reads texel 2 and takes its alpha as luma, and both pixels share one
// chroma pair. Video range subtracts 16 from luma and 128 from chroma. For example, Y = 235 with
// neutral chroma gives 1.164383 × 219 ≈ 255, which is white. texelFetch avoids filtering across
// pixel pairs, and alpha is always 1.
const char* const kUyvyFragment = R"(#version 450 core
out vec4 fragColor;
uniform sampler2D u_source;
uniform int u_bt709;
void main()
{
    ivec2 c = ivec2(gl_FragCoord.xy);
    vec4 t = texelFetch(u_source, ivec2(c.x / 2, c.y), 0) * 255.0;
    float y = ((c.x & 1) == 0 ? t.g : t.a) - 16.0;
    float cb = t.r - 128.0;
    float cr = t.b - 128.0;
    vec3 rgb;
    if (u_bt709 != 0)
        rgb = vec3(1.164383 * y + 1.792741 * cr, 1.164383 * y - 0.213249 * cb - 0.532909 * cr, 1.164383 * y + 2.112402 * cb);
    else
        rgb = vec3(1.164383 * y + 1.596027 * cr, 1.164383 * y - 0.391762 * cb - 0.812968 * cr, 1.164383 * y + 2.017232 * cb);
    fragColor = vec4(clamp(rgb / 255.0, 0.0, 1.0), 1.0);
}
)";

}  // namespace kel::gfx::shaderlib
