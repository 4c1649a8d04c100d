#pragma once

#include "platform/gfx/Geometry.h"
#include "platform/gfx/ImageNode.h"

#include <array>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace kel::gfx {

class Texture;

// A texture standing in for a node in a fused program: an uploaded leaf, a
// rendered intermediate (blur, cache point) or a foreign texture leaf.
struct Binding {
    std::shared_ptr<Texture> texture;
    Rect region;  // recipe-space rectangle the texels cover
    bool topFirst = false;
    bool opaque = false;
    // Edge texels hold up to `region`, nothing outside it (instead of the
    // transparent border).
    bool clampToEdge = false;
};

using BindingMap = std::unordered_map<const ImageNode*, Binding>;
// For each node, a rectangle containing every point where the pass evaluates
// it (the bounding boxes that needed regions propagate down).
using RegionMap = std::unordered_map<const ImageNode*, Rect>;

struct UniformValue {
    enum class Type { float1, float2, float3, float4, mat3, mat4, sampler };
    Type type = Type::float1;
    std::array<float, 16> values{};  // row-major for matrices
    Texture* texture = nullptr;      // sampler only
};

// GLSL for one fused pass: a function per node, uniforms for every
// parameter, so the source depends only on the recipe's shape.
struct GeneratedProgram {
    std::string source;
    std::vector<std::string> uniformNames;
    std::vector<UniformValue> uniforms;
    int samplerCount = 0;
};

// Generates the program that evaluates `root` at recipe point
// p = u_map.xy + gl_FragCoord.xy · u_map.zw. A node with a binding is
// sampled from its texture; a leaf, blur or cache point without one is
// transparent. A crop whose rectangle contains the node's whole evaluated
// region (from `regions`) tests nothing.
GeneratedProgram generateFusedProgram(const ImageNode& root, const BindingMap& bindings, const RegionMap& regions);

// The number of distinct textures the fused program of `root` would sample.
int countSamplers(const ImageNode& root, const BindingMap& bindings);

}  // namespace kel::gfx
