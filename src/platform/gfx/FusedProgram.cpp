/*
 * Turns an image-node graph into a single GLSL fragment program. Generator walks the graph
 * depth-first from the root and gives each node an index and a function n<index>(vec2 p) that
 * returns the node's colour at image point p. Nodes in the binding map become texture samplers and
 * their subtrees are not expanded. Uniform declarations, names and values are gathered in the same
 * step, so uniformNames and uniforms stay parallel, and u_map is put at the front once the walk
 * ends. countSamplers() walks the graph with the same stopping rules to count the textures the
 * program samples.
 */
#include "platform/gfx/FusedProgram.h"

#include "platform/gfx/ShaderLibrary.h"
#include "platform/gfx/Texture.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <unordered_set>

namespace kel::gfx {

namespace {

using Kind = ImageNode::Kind;

// Keeps uniform values finite for GLSL: infinite crop edges become huge.
float finiteFloat(double v)
{
    // NaN becomes 0 and infinities become ±1e30, which lies inside float range, so the cast below
    // is always defined.
    constexpr double kHuge = 1e30;
    if (std::isnan(v))
        return 0;
    return static_cast<float>(std::clamp(v, -kHuge, kHuge));
}

// Used for one run() only: the index map and the source strings only grow.
class Generator {
public:
    Generator(const BindingMap& bindings, const RegionMap& regions)
        : m_bindings(bindings)
        , m_regions(regions)
    {
    }

    GeneratedProgram run(const ImageNode& root)
    {
        // Children are emitted before their parents, so every n<k> is defined above the functions
        // that call it, and main() comes last.
        const int rootIndex = emit(root);
        // main() maps a fragment's window position into image space as p = u_map.xy +
        // gl_FragCoord.xy * u_map.zw before evaluating the root.
        m_out.source = std::string(shaderlib::kFragmentPrelude) + m_declarations + m_functions +
                       "void main()\n{\n    vec2 p = u_map.xy + gl_FragCoord.xy * u_map.zw;\n    fragColor = n" +
                       std::to_string(rootIndex) + "(p);\n}\n";
        // u_map is added with a default value and takes index 0 in both lists.
        m_out.uniformNames.insert(m_out.uniformNames.begin(), "u_map");
        m_out.uniforms.insert(m_out.uniforms.begin(), UniformValue{});
        return std::move(m_out);
    }

private:
    // Declares a uniform named u<index><suffix> and stores its values in order, from slot 0, each
    // passed through finiteFloat().
    std::string uniform(const char* glslType, UniformValue::Type type, std::initializer_list<double> values,
                        int index, const char* suffix)
    {
        std::string name = "u" + std::to_string(index) + suffix;
        m_declarations += std::string("uniform ") + glslType + " " + name + ";\n";
        UniformValue value;
        value.type = type;
        std::size_t i = 0;
        for (double v : values)
            value.values[i++] = finiteFloat(v);
        m_out.uniformNames.push_back(name);
        m_out.uniforms.push_back(value);
        return name;
    }

    // Texture units are numbered in the order bindings are first met. The first bound node gets
    // unit 0, the next unit 1, and the unit is kept as a float in values[0].
    std::string sampler(Texture* texture, int index)
    {
        std::string name = "s" + std::to_string(index);
        m_declarations += "uniform sampler2D " + name + ";\n";
        UniformValue value;
        value.type = UniformValue::Type::sampler;
        value.texture = texture;
        value.values[0] = static_cast<float>(m_out.samplerCount++);
        m_out.uniformNames.push_back(name);
        m_out.uniforms.push_back(value);
        return name;
    }

    void function(int index, const std::string& body)
    {
        m_functions += "vec4 n" + std::to_string(index) + "(vec2 p)\n{\n" + body + "}\n";
    }

    // Takes the first six params, in the order of Affine's fields.
    static Affine affineOf(const ImageNode& node)
    {
        const auto& q = node.params;
        return {q[0], q[1], q[2], q[3], q[4], q[5]};
    }

    // A matrix that only scales each component (zeros off the diagonal, no
    // bias) gets a cheaper program; this is a class of shapes, not values.
    static bool isScaling(const std::vector<double>& q)
    {
        // The 20 params are a 4×4 matrix in 0..15 followed by a bias in 16..19. The diagonal sits
        // at 0, 5, 10 and 15, so every other entry, bias included, must be zero. {2,0,0,0,
        // 0,1,0,0, 0,0,1,0, 0,0,0,0.5, 0,0,0,0} qualifies.
        for (int i = 0; i < 20; ++i) {
            const bool diagonal = i < 16 && i % 5 == 0;
            if (!diagonal && q[i] != 0)
                return false;
        }
        return true;
    }

    static bool isColourFilter(Kind kind)
    {
        return kind == Kind::colorMatrix || kind == Kind::hue || kind == Kind::colorControls;
    }

    // A colour filter gets two functions: c<k> gives the unpremultiplied
    // (C, a), n<k> the premultiplied result. A colour filter whose input is
    // another colour filter reads the input's c function directly, so a chain
    // unpremultiplies once.
    void colourFunction(const ImageNode& node, int index, int childIndex, const std::string& step)
    {
        const ImageNode& child = *node.children[0];
        // Only a colour matrix reads alpha into colour, so only it needs the
        // colour of transparent pixels zeroed as a round trip would.
        const std::string chained = "c" + std::to_string(childIndex) + "(p)";
        // A bound child is sampled and has no c function, so it must go through toUnpremul of its
        // n function.
        const std::string in = isColourFilter(child.kind) && !m_bindings.count(&child)
                                   ? (node.kind == Kind::colorMatrix ? "rezero(" + chained + ")" : chained)
                                   : "toUnpremul(n" + std::to_string(childIndex) + "(p))";
        const std::string k = std::to_string(index);
        m_functions += "vec4 c" + k + "(vec2 p)\n{\n    vec4 v = " + in + ";\n    return " + step + ";\n}\n";
        function(index, "    return toPremul(c" + k + "(p));\n");
    }

    int emit(const ImageNode& node)
    {
        // Keyed by node address, so a node reached by several paths gets a single function.
        if (auto found = m_indices.find(&node); found != m_indices.end())
            return found->second;
        std::vector<int> children;
        const auto binding = m_bindings.find(&node);
        const bool bound = binding != m_bindings.end();
        // The inputs of a blur or cached node are never emitted here. If the node is bound it is
        // sampled, and if not its function returns transparent.
        const bool materialising = node.kind == Kind::blur || node.kind == Kind::cached;
        // Consecutive affine maps become one: the input of the innermost is
        // evaluated at the composed inverse.
        Affine inverse;
        if (node.kind == Kind::affine && !bound) {
            inverse = affineOf(node);
            const ImageNode* inner = node.children[0].get();
            // A bound inner affine ends the chain because it is sampled. Affine nodes skipped here
            // get no function of their own and are emitted only if reached by another path.
            while (inner->kind == Kind::affine && !m_bindings.count(inner)) {
                // Example: an unbound A over an unbound B over leaf L gives one function that
                // evaluates L at B.after(A) applied to p.
                inverse = affineOf(*inner).after(inverse);
                inner = inner->children[0].get();
            }
            children.push_back(emit(*inner));
        } else if (!bound && !materialising) {
            for (const auto& child : node.children)
                children.push_back(emit(*child));
        }
        // The index is assigned after the children are emitted, so a child's index is always lower
        // than its parent's.
        const int index = m_next++;
        m_indices.emplace(&node, index);
        // Names of the first two children's functions, or empty when a child is missing.
        const std::string call0 = children.empty() ? "" : "n" + std::to_string(children[0]);
        const std::string call1 = children.size() < 2 ? "" : "n" + std::to_string(children[1]);
        const auto& q = node.params;

        // A bound node is drawn from its texture however its subtree is made.
        if (bound) {
            const Binding& b = binding->second;
            const std::string s = sampler(b.texture.get(), index);
            // uv = p · scale + offset maps the region onto 0..1; a top-first
            // texture flips v in the same step.
            const Rect& r = b.region;
            // Example with region x=10, y=20, w=100, h=50 and not top-first: uv = (p.x·0.01 − 0.1,
            // p.y·0.02 − 0.4), so (10,20) maps to (0,0) and (110,70) to (1,1). Top-first gives sy
            // = −0.02 and oy = 1.4, so p.y = 20 maps to v = 1 and p.y = 70 to v = 0.
            const double sy = b.topFirst ? -1 / r.height : 1 / r.height;
            const double oy = b.topFirst ? 1 + r.y / r.height : -r.y / r.height;
            const std::string uv = uniform("vec4", UniformValue::Type::float4, {1 / r.width, sy, -r.x / r.width, oy},
                                           index, "_uv");
            const std::string coordinate = "p * " + uv + ".xy + " + uv + ".zw";
            if (b.clampToEdge) {
                // Clamped sampling also receives p and the region's edges as minX, minY, maxX,
                // maxY.
                const std::string inside = uniform("vec4", UniformValue::Type::float4,
                                                   {r.minX(), r.minY(), r.maxX(), r.maxY()}, index, "_r");
                function(index, "    return sampleClamped(" + s + ", " + coordinate + ", p, " + inside + ");\n");
                return index;
            }
            // The texture size is passed in texels.
            const std::string size = uniform("vec2", UniformValue::Type::float2,
                                             {double(b.texture->width()), double(b.texture->height())}, index, "_size");
            function(index, std::string("    return ") + (b.opaque ? "sampleOpaque(" : "sampleLeaf(") + s + ", " +
                                coordinate + ", " + size + ");\n");
            return index;
        }
        switch (node.kind) {
        case Kind::bufferLeaf:
        case Kind::textureLeaf:
        case Kind::blur:
        case Kind::cached:
            // An unbound leaf or materialising node gives transparent black.
            function(index, "    return vec4(0.0);\n");
            break;
        case Kind::constant: {
            const auto c = uniform("vec4", UniformValue::Type::float4, {q[0], q[1], q[2], q[3]}, index, "");
            function(index, "    return " + c + ";\n");
            break;
        }
        case Kind::crop: {
            // When the pass only evaluates points inside the crop, the mask is left out and the
            // crop just forwards its input.
            if (cropCoversRegion(node)) {
                function(index, "    return " + call0 + "(p);\n");
                break;
            }
            // Params 0..3 are the crop edges minX, minY, maxX, maxY. Infinite edges arrive as
            // ±1e30 through finiteFloat().
            const auto r = uniform("vec4", UniformValue::Type::float4, {q[0], q[1], q[2], q[3]}, index, "");
            function(index, "    return " + call0 + "(p) * inside(p, " + r + ");\n");
            break;
        }
        case Kind::affine: {
            // Row x is (a, c, tx) and row y is (b, d, ty), so the input is read at (a·x + c·y +
            // tx, b·x + d·y + ty).
            const auto x =
                uniform("vec3", UniformValue::Type::float3, {inverse.a, inverse.c, inverse.tx}, index, "_x");
            const auto y =
                uniform("vec3", UniformValue::Type::float3, {inverse.b, inverse.d, inverse.ty}, index, "_y");
            function(index, "    vec3 h = vec3(p, 1.0);\n    return " + call0 + "(vec2(dot(" + x + ", h), dot(" + y +
                                ", h)));\n");
            break;
        }
        case Kind::colorMatrix: {
            if (isScaling(q)) {
                // Gains and opacity: a per-component scale of (C, a).
                const auto d = uniform("vec4", UniformValue::Type::float4, {q[0], q[5], q[10], q[15]}, index, "_d");
                colourFunction(node, index, children[0], "v * " + d);
                break;
            }
            // The general case passes all 16 matrix entries plus the bias to colorMatrixU().
            const auto m = uniform("mat4", UniformValue::Type::mat4,
                                   {q[0], q[1], q[2], q[3], q[4], q[5], q[6], q[7], q[8], q[9], q[10], q[11], q[12],
                                    q[13], q[14], q[15]},
                                   index, "_m");
            const auto bias = uniform("vec4", UniformValue::Type::float4, {q[16], q[17], q[18], q[19]}, index, "_b");
            colourFunction(node, index, children[0], "colorMatrixU(v, " + m + ", " + bias + ")");
            break;
        }
        case Kind::hue: {
            // Rotates colour about the grey axis by q[0] radians. At 0, c = 1 and s = t = r = 0,
            // so the matrix is the identity. Each row sums to c + 3t = 1, so greys are kept.
            const double c = std::cos(q[0]);
            const double s = std::sin(q[0]);
            const double t = (1 - c) / 3;
            const double r = s / std::sqrt(3.0);
            const auto m = uniform("mat3", UniformValue::Type::mat3,
                                   {c + t, t - r, t + r, t + r, c + t, t - r, t - r, t + r, c + t}, index, "");
            colourFunction(node, index, children[0], "hueU(v, " + m + ")");
            break;
        }
        case Kind::colorControls: {
            const auto v = uniform("vec3", UniformValue::Type::float3, {q[0], q[1], q[2]}, index, "");
            colourFunction(node, index, children[0], "colorControlsU(v, " + v + ")");
            break;
        }
        case Kind::perspective: {
            const auto m = uniform("mat3", UniformValue::Type::mat3, {q[0], q[1], q[2], q[3], q[4], q[5], q[6], q[7], q[8]},
                                   index, "");
            // Points with q.z ≤ 0, including the zero divisor, give transparent instead of being
            // projected.
            function(index, "    vec3 q = " + m + " * vec3(p, 1.0);\n    return q.z <= 0.0 ? vec4(0.0) : " + call0 +
                                "(q.xy / q.z);\n");
            break;
        }
        case Kind::sourceOver:
            // The first child is passed first and the second child second.
            function(index, "    return sourceOver(" + call0 + "(p), " + call1 + "(p));\n");
            break;
        case Kind::blend:
            // The first child is the source s and the second the backdrop b. The mode's function
            // receives the unpremultiplied backdrop before the source.
            function(index, "    vec4 s = " + call0 + "(p);\n    vec4 b = " + call1 +
                                "(p);\n    return blendGeneral(s, b, blend_" + blendModeName(node.blendMode) +
                                "(unpremul(b), unpremul(s)));\n");
            break;
        }
        return index;
    }

    // True when every point the pass evaluates the crop at lies inside it.
    bool cropCoversRegion(const ImageNode& node) const
    {
        const auto region = m_regions.find(&node);
        // With no region known, or an empty one, the crop keeps its mask.
        if (region == m_regions.end() || region->second.isEmpty())
            return false;
        const auto& q = node.params;
        const Rect& r = region->second;
        // Example: crop {0,0,100,100} with region 10..90 on both axes is covered, so the mask is
        // dropped.
        return q[0] <= r.minX() && q[1] <= r.minY() && r.maxX() <= q[2] && r.maxY() <= q[3];
    }

    const BindingMap& m_bindings;
    const RegionMap& m_regions;
    std::unordered_map<const ImageNode*, int> m_indices;
    int m_next = 0;
    std::string m_declarations;
    std::string m_functions;
    GeneratedProgram m_out;
};

}  // namespace

GeneratedProgram generateFusedProgram(const ImageNode& root, const BindingMap& bindings, const RegionMap& regions)
{
    // A fresh Generator for each call, so indices and texture units start at 0.
    return Generator(bindings, regions).run(root);
}

int countSamplers(const ImageNode& root, const BindingMap& bindings)
{
    std::unordered_set<const ImageNode*> seen;
    int count = 0;
    std::function<void(const ImageNode&)> visit = [&](const ImageNode& node) {
        // Each node is counted once, as emit() memoises by address, and a bound node, blur or
        // cached node stops the descent as it does there.
        if (!seen.insert(&node).second)
            return;
        if (bindings.count(&node)) {
            ++count;
            return;
        }
        if (node.kind == Kind::blur || node.kind == Kind::cached)
            return;
        for (const auto& child : node.children)
            visit(*child);
    };
    visit(root);
    return count;
}

}  // namespace kel::gfx
