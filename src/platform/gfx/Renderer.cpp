/*
 * Evaluates image recipes with GL on the thread whose context this is. Each draw first walks the
 * node tree to find the region each node is needed over. It then gives leaves, blurs and cache
 * points a texture: pixel buffers are uploaded through a small upload cache, while blurs and cache
 * points are rendered into RGBA16F intermediates from a texture pool. All other nodes are fused
 * into one generated fragment program, taken from a program cache keyed by its source, and drawn
 * in a single three-vertex pass. When that program would need more samplers than the context has
 * texture units, subtrees are rendered into intermediates until it fits.
 */
#include "platform/gfx/Renderer.h"

#include "platform/Log.h"
#include "platform/PixelBuffer.h"
#include "platform/gfx/FusedProgram.h"
#include "platform/gfx/GlContext.h"
#include "platform/gfx/ImageNode.h"
#include "platform/gfx/ProgramCache.h"
#include "platform/gfx/ShaderLibrary.h"
#include "platform/gfx/TexturePool.h"
#include "platform/gfx/UploadCache.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>

namespace kel::gfx {

namespace {

using Kind = ImageNode::Kind;

const auto& log()
{
    static const auto logger = kel::logger("gfx");
    return logger;
}

// The number of linked fused programs kept; beyond it the least recently used program is deleted.
constexpr std::size_t kProgramCacheSize = 256;
// The capacity handed to the upload cache, which uploadBinding consults before copying a buffer
// again.
constexpr std::size_t kUploadCacheSize = 8;
// Above this σ (in texels) a blur runs on a reduced copy of its input.
constexpr double kDirectBlurSigma = 4.0;
// This bounds the offset and weight arrays. materialiseBlur keeps the per-pass σ at or below
// kDirectBlurSigma, so the radius is at most 12, which needs 7 taps.
constexpr int kMaxBlurTaps = 16;

// Grows a rectangle outward to whole pixels. For example, (0.5, 1.2)–(3.1, 4.0) becomes (0, 1)–(4,
// 4). An empty or infinite input gives the empty rect.
Rect snappedOut(const Rect& r)
{
    if (r.isEmpty() || !r.isFinite())
        return {};
    return Rect::fromBounds(std::floor(r.minX()), std::floor(r.minY()), std::ceil(r.maxX()), std::ceil(r.maxY()));
}

// An affine node stores the inverse map, so this Affine takes output points to input points.
Affine affineFromParams(const std::vector<double>& p)
{
    return {p[0], p[1], p[2], p[3], p[4], p[5]};
}

// The pixel size a render of `bounds` gets: ⌈bounds⌉ within the texture limit.
std::pair<int, int> pixelSize(const Rect& bounds, int limit)
{
    // One pixel per recipe unit, rounded up: a width of 100.2 gives 101 pixels, and anything under
    // 1 still gets one pixel.
    return {std::clamp(static_cast<int>(std::ceil(bounds.width)), 1, limit),
            std::clamp(static_cast<int>(std::ceil(bounds.height)), 1, limit)};
}

// This refuses the empty rect and infinite extents such as that of constantColor.
bool usableBounds(const Rect& bounds)
{
    return !bounds.isEmpty() && bounds.isFinite();
}

// Merged taps of a normalised Gaussian truncated at ±3σ: pairs of texels
// become one bilinear fetch at their weighted centre.
int gaussianTaps(double sigma, float* offsets, float* weights)
{
    // The weights are computed for one side only. sum counts each off-centre weight twice, as
    // though mirrored, so the centre and pairs below add up to 1. For σ = 1, radius = 3.
    const int radius = static_cast<int>(std::floor(3 * sigma));
    std::vector<double> w(static_cast<std::size_t>(radius) + 1);
    double sum = 0;
    for (int i = 0; i <= radius; ++i) {
        w[i] = std::exp(-double(i) * i / (2 * sigma * sigma));
        sum += i == 0 ? w[i] : 2 * w[i];
    }
    int taps = 0;
    offsets[taps] = 0;
    weights[taps++] = static_cast<float>(w[0] / sum);
    // Texels i and i + 1 merge into one bilinear fetch at (i·w1 + (i+1)·w2)/(w1 + w2), where
    // linear filtering blends them in the ratio w1 : w2. An odd last texel pairs with weight 0 and
    // is fetched at its own centre. For radius 3 this gives taps at 0, about 1.4 and 3.
    for (int i = 1; i <= radius && taps < kMaxBlurTaps; i += 2) {
        const double w1 = w[i];
        const double w2 = i + 1 <= radius ? w[i + 1] : 0.0;
        offsets[taps] = static_cast<float>((i * w1 + (i + 1) * w2) / (w1 + w2));
        weights[taps++] = static_cast<float>((w1 + w2) / sum);
    }
    return taps;
}

}  // namespace

// Holds all GL state of a renderer: the vertex array, the edge sampler, the program cache, the
// intermediate pool, the upload cache and the statistics counters. Its methods assume that the
// context is current.
class Renderer::Impl {
public:
    explicit Impl(GlContext& context)
        : m_context(context)
        , m_programs(kProgramCacheSize)
        , m_pool(context)
    {
        // Every pass binds this empty vertex array and draws three vertices with no attribute
        // buffers.
        glCreateVertexArrays(1, &m_vao);
        // Fused passes sample clamped to the edge and fade the border
        // themselves (exactly what a transparent border gives): the
        // rasteriser's border path costs more than the arithmetic.
        glCreateSamplers(1, &m_edgeSampler);
        glSamplerParameteri(m_edgeSampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glSamplerParameteri(m_edgeSampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glSamplerParameteri(m_edgeSampler, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glSamplerParameteri(m_edgeSampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    ~Impl()
    {
        m_uploads.clear();
        glDeleteSamplers(1, &m_edgeSampler);
        glDeleteVertexArrays(1, &m_vao);
    }

    // Deletions queued on the context are carried out before anything new is drawn.
    void beginFrame() { m_context.runDeferredDeletions(); }
    // Marks the end of the frame's acquisitions from the texture pool.
    void endFrame() { m_pool.endFrame(); }

    // Evaluates `root` over `region` (recipe space) onto the whole w × h
    // target. False when the program could not be made.
    bool draw(const ImageNode& root, const Rect& region, GLuint framebuffer, int width, int height, bool flipY)
    {
        // Each draw starts from fresh maps, so a nested draw for an intermediate binds its own
        // subtree independently.
        BindingMap bindings;
        NeededMap needed;
        prepare(root, region, bindings, needed);
        // Each round moves one subtree into an intermediate, which lowers the sampler count. The
        // loop ends when the program fits, or draw fails when no subtree qualifies.
        while (countSamplers(root, bindings) > m_context.maxTextureUnits()) {
            if (!materialiseLargestSubtree(root, bindings, needed))
                return false;
        }
        GeneratedProgram generated = generateFusedProgram(root, bindings, needed);
        const Program* program = m_programs.get(generated.source, generated.uniformNames);
        if (!program)
            return false;
        // The first uniform maps output pixels to recipe space as an origin and a step per pixel.
        // With flipY the origin is the region's top and the y step is negative. For example,
        // region (0, 0, 200, 100) drawn onto 100 × 50 gives (0, 100, 2, −2).
        auto& map = generated.uniforms[0];
        map.type = UniformValue::Type::float4;
        map.values = {static_cast<float>(region.x), static_cast<float>(flipY ? region.maxY() : region.y),
                      static_cast<float>(region.width / width),
                      static_cast<float>((flipY ? -region.height : region.height) / height)};
        glUseProgram(program->id);
        setUniforms(*program, generated.uniforms);
        runPass(framebuffer, width, height);
        return true;
    }

    std::shared_ptr<Texture> acquire(int width, int height, TextureFormat format)
    {
        return m_pool.acquire(width, height, format);
    }

    GlContext& m_context;
    ProgramCache m_programs;
    TexturePool m_pool;
    GLuint m_vao = 0;
    GLuint m_edgeSampler = 0;
    // The number of passes drawn since construction, including uploads, blurs and intermediates.
    // stats() reports it.
    std::uint64_t m_passes = 0;
    std::uint64_t m_uploadCount = 0;
    // Wall time of buffer uploads, including texture allocation and the UYVY unpack pass.
    double m_uploadSeconds = 0;
    // Wall time of glReadPixels copies only, measured after glFinish.
    double m_readbackSeconds = 0;

private:
    using NeededMap = RegionMap;

    // Finds where each node is evaluated, then gives every leaf, blur and
    // cache point its texture for the whole of that region (a node shared by
    // two paths serves both).
    void prepare(const ImageNode& root, const Rect& region, BindingMap& bindings, NeededMap& needed)
    {
        collectRegions(root, region, needed);
        // Iterates every node that was reached, but bind acts only on buffer and texture leaves,
        // blurs and cache points.
        for (const auto& [node, area] : needed)
            bind(*node, area, bindings);
    }

    void collectRegions(const ImageNode& node, const Rect& region, NeededMap& needed)
    {
        // An empty region ends the walk. A subtree cropped away entirely is never entered, gets no
        // binding and costs no upload.
        if (region.isEmpty())
            return;
        // operator[] inserts an empty rect on the first visit. Uniting then accumulates what every
        // path to this node asks for. Each visit walks the children again with only its own
        // region, and the children unite it in turn.
        Rect& seen = needed[&node];
        seen = seen.united(region);
        const auto& p = node.params;
        switch (node.kind) {
        case Kind::crop:
            // Crop parameters are bounds (minX, minY, maxX, maxY), so the child is needed only
            // where both rectangles overlap.
            collectRegions(*node.children[0], region.intersected(Rect::fromBounds(p[0], p[1], p[2], p[3])), needed);
            return;
        case Kind::affine:
            // The parameters are the inverse map, so mapping the output region through them gives
            // the input area that will be sampled.
            collectRegions(*node.children[0], affineFromParams(p).mapRect(region), needed);
            return;
        case Kind::colorMatrix:
        case Kind::hue:
        case Kind::colorControls:
            collectRegions(*node.children[0], region, needed);
            return;
        case Kind::perspective:
            // The input is sampled wherever the inverse homography points,
            // inside its extent or not; that is all that bounds it.
            collectRegions(*node.children[0], Rect::infinite(), needed);
            return;
        case Kind::sourceOver:
        case Kind::blend:
            collectRegions(*node.children[0], region, needed);
            collectRegions(*node.children[1], region, needed);
            return;
        case Kind::constant:
        case Kind::bufferLeaf:
        case Kind::textureLeaf:
        case Kind::blur:    // renders its input in a pass of its own
        case Kind::cached:  // likewise
            return;
        }
    }

    void bind(const ImageNode& node, const Rect& region, BindingMap& bindings)
    {
        std::optional<Binding> binding;
        switch (node.kind) {
        case Kind::bufferLeaf:
            binding = uploadBinding(node);
            break;
        case Kind::textureLeaf:
            // Texture names are meaningful only within a share group. A texture from an unrelated
            // context stays unbound and is drawn transparent.
            if (node.texture->context().sharesObjectsWith(m_context)) {
                binding = Binding{node.texture, node.region, node.orientation == TextureOrientation::topFirst, false,
                                  node.edge == TextureEdge::clampToEdge};
            } else {
                // Warns once per renderer, however many frames repeat the case.
                if (!m_loggedForeignTexture)
                    log()->warn("a texture of another GL context was given to the renderer; drawn transparent");
                m_loggedForeignTexture = true;
            }
            break;
        case Kind::blur:
            binding = materialiseBlur(node, region);
            break;
        case Kind::cached:
            binding = materialise(*node.children[0], region);
            break;
        default:
            break;
        }
        if (binding)
            bindings[&node] = *binding;
    }

    // Renders the node over region ∩ extent into an RGBA16F intermediate.
    std::optional<Binding> materialise(const ImageNode& node, const Rect& region)
    {
        // Only the part of the needed region where the node can be non-transparent is rendered,
        // widened to whole pixels. A node with no overlap gets no binding.
        const Rect area = snappedOut(region.intersected(node.extent));
        if (area.isEmpty())
            return std::nullopt;
        const auto [width, height, covered] = fitToTextureLimit(area);
        auto texture = acquire(width, height, TextureFormat::rgba16f);
        // Recursive: this draw prepares and binds the subtree's own leaves, blurs and cache
        // points. flipY is false, so the intermediate keeps its bottom row first.
        if (!draw(node, covered, texture->framebuffer(), width, height, false))
            return std::nullopt;
        return Binding{texture, covered, false, false};
    }

    // The pixel size for `area` within the texture limit and the recipe
    // rectangle those pixels then cover.
    std::tuple<int, int, Rect> fitToTextureLimit(const Rect& area) const
    {
        const double limit = m_context.maxTextureSize();
        // The factor is 1 for areas within the limit, one pixel per recipe unit. Otherwise both
        // axes shrink by the same factor, so the texels stay square.
        const double factor = std::min(1.0, limit / std::max(area.width, area.height));
        // Subtracting 1e-9 stops a product meant to be whole but landing a hair above it from
        // rounding up one pixel.
        const int width = std::clamp(static_cast<int>(std::ceil(area.width * factor - 1e-9)), 1, int(limit));
        const int height = std::clamp(static_cast<int>(std::ceil(area.height * factor - 1e-9)), 1, int(limit));
        // covered is rebuilt from the rounded pixel counts, so it can reach slightly past area.
        // For example, 10000 × 3000 with a limit of 8192 gives 8192 × 2458 pixels over about 10000
        // × 3000.49 units.
        return {width, height, Rect{area.x, area.y, width / factor, height / factor}};
    }

    std::optional<Binding> materialiseBlur(const ImageNode& node, const Rect& region)
    {
        const double sigma = node.params[0];
        const ImageNode& input = *node.children[0];
        // The blur spreads about 3σ, so the input is needed 3σ beyond the request, and the output
        // can be non-zero only within 3σ of the input's extent.
        const Rect area = snappedOut(region.grown(3 * sigma).intersected(input.extent.grown(3 * sigma)));
        if (area.isEmpty())
            return std::nullopt;
        auto [width, height, covered] = fitToTextureLimit(area);
        // scale is pixels per recipe unit, 1 unless fitToTextureLimit shrank the area; it turns σ
        // into texels.
        const double scale = width / covered.width;
        const double texelSigma = sigma * scale;

        int levels = 0;
        // levels is the number of halvings that bring the per-level σ down to at most
        // kDirectBlurSigma. A texelSigma of 20 gives ceil(log2 5) = 3.
        if (texelSigma > kDirectBlurSigma)
            levels = static_cast<int>(std::ceil(std::log2(texelSigma / kDirectBlurSigma)));
        // Large blurs evaluate their input straight at a reduced level (its
        // bilinear fetches stand in for the first box reductions), which keeps
        // the cost nearly flat in the radius.
        const int direct = std::max(0, levels - 2);
        for (int i = 0; i < direct; ++i) {
            // (n + 1)/2 rounds up, so an odd size keeps its last texel: 1001 becomes 501.
            width = (width + 1) / 2;
            height = (height + 1) / 2;
        }
        const double directSpan = std::pow(2.0, direct) / scale;
        auto current = acquire(width, height, TextureFormat::rgba16f);
        // The input is drawn at 2^direct / scale recipe units per pixel. With texelSigma 20 and
        // scale 1, direct is 1, so a 1000-unit area is drawn as 500 pixels.
        if (!draw(input, Rect{covered.x, covered.y, width * directSpan, height * directSpan}, current->framebuffer(),
                  width, height, false))
            return std::nullopt;
        double levelSigma = texelSigma;
        if (levels > 0) {
            // The remaining halvings are box reductions of the previous level; in the example, 500
            // → 250 → 125.
            for (int i = direct; i < levels; ++i) {
                width = (width + 1) / 2;
                height = (height + 1) / 2;
                auto next = acquire(width, height, TextureFormat::rgba16f);
                if (!downsample(*current, *next))
                    return std::nullopt;
                current = next;
            }
            // Each 2 × 2 reduction added variance; blur by what remains.
            const double added = (std::pow(4.0, levels) - 1) / 12;
            // Level k's two-texel box adds a variance of 4^k/4 in full-size texels, and these sum
            // to (4^L − 1)/12. The remaining σ is then expressed in level texels. For texelSigma
            // 20 and L = 3: √(400 − 5.25)/8 ≈ 2.48.
            levelSigma = std::sqrt(std::max(texelSigma * texelSigma - added, 0.0)) / std::pow(2.0, levels);
        }
        // levelSigma is 0 only for σ = 0. Skipping the passes then also keeps gaussianTaps from
        // dividing by 2σ².
        if (levelSigma > 0) {
            auto horizontal = acquire(width, height, TextureFormat::rgba16f);
            // The Gaussian is separable: a horizontal pass, then a vertical one, each writing a
            // texture other than the one it reads.
            if (!blurPass(*current, *horizontal, 1, 0, levelSigma))
                return std::nullopt;
            auto vertical = acquire(width, height, TextureFormat::rgba16f);
            if (!blurPass(*horizontal, *vertical, 0, 1, levelSigma))
                return std::nullopt;
            current = vertical;
        }
        // Each final texel spans 2^levels / scale recipe units. In the example, 125 texels × 8 =
        // 1000 units, which is the blurred area.
        const double span = std::pow(2.0, levels) / scale;
        return Binding{current, Rect{covered.x, covered.y, width * span, height * span}, false, false};
    }

    bool blurPass(Texture& source, Texture& target, float dx, float dy, double sigma)
    {
        // The names are listed in the order of program->locations used below.
        static const std::vector<std::string> names = {"u_source", "u_direction", "u_taps", "u_offsets", "u_weights"};
        const Program* program = m_programs.get(shaderlib::kBlurFragment, names);
        if (!program)
            return false;
        float offsets[kMaxBlurTaps];
        float weights[kMaxBlurTaps];
        const int taps = gaussianTaps(sigma, offsets, weights);
        glUseProgram(program->id);
        glBindTextureUnit(0, source.name());
        glBindSampler(0, 0);  // this pass relies on the transparent border
        glUniform1i(program->locations[0], 0);
        glUniform2f(program->locations[1], dx, dy);
        glUniform1i(program->locations[2], taps);
        // Only the first `taps` entries of each array are set.
        glUniform1fv(program->locations[3], taps, offsets);
        glUniform1fv(program->locations[4], taps, weights);
        runPass(target.framebuffer(), target.width(), target.height());
        return true;
    }

    bool downsample(Texture& source, Texture& target)
    {
        static const std::vector<std::string> names = {"u_source"};
        const Program* program = m_programs.get(shaderlib::kDownsampleFragment, names);
        if (!program)
            return false;
        glUseProgram(program->id);
        glBindTextureUnit(0, source.name());
        glBindSampler(0, 0);  // this pass relies on the transparent border
        glUniform1i(program->locations[0], 0);
        runPass(target.framebuffer(), target.width(), target.height());
        return true;
    }

    // Moves a subtree into an intermediate so the fused program fits the
    // texture units: the largest one that fits a program of its own, else the
    // largest proper one (which then splits again).
    bool materialiseLargestSubtree(const ImageNode& root, BindingMap& bindings, const NeededMap& needed)
    {
        const int limit = m_context.maxTextureUnits();
        const int total = countSamplers(root, bindings);
        const ImageNode* fitting = nullptr;
        const ImageNode* largest = nullptr;
        // Both counts start at 1, so a candidate must use at least two samplers; replacing a
        // one-sampler subtree by its intermediate would not lower the total.
        int fittingCount = 1;
        int largestCount = 1;
        std::vector<const ImageNode*> stack = {&root};
        while (!stack.empty()) {
            const ImageNode* node = stack.back();
            stack.pop_back();
            // Bound nodes, blurs and cache points already cost one sampler each, and their inputs
            // are drawn in passes of their own, so neither they nor their children are split
            // further.
            if (bindings.count(node) || node->kind == Kind::blur || node->kind == Kind::cached)
                continue;
            const int count = countSamplers(*node, bindings);
            // A candidate must have a region from collectRegions to render over, must not be the
            // root, and must need fewer samplers than the whole tree.
            if (node != &root && needed.count(node) && count < total) {
                if (count <= limit && count > fittingCount) {
                    fitting = node;
                    fittingCount = count;
                }
                if (count > largestCount) {
                    largest = node;
                    largestCount = count;
                }
            }
            for (const auto& child : node->children)
                stack.push_back(child.get());
        }
        // A subtree that fits in one program wins over a larger one. For example, with a limit of
        // 16 and a total of 20, a 12-sampler subtree is chosen over a 19-sampler one, leaving 20 −
        // 12 + 1 = 9.
        const ImageNode* chosen = fitting ? fitting : largest;
        if (!chosen)
            return false;
        auto binding = materialise(*chosen, needed.at(chosen));
        if (!binding)
            return false;
        bindings[chosen] = *binding;
        return true;
    }

    std::optional<Binding> uploadBinding(const ImageNode& node)
    {
        const auto& buffer = node.buffer;
        const int limit = m_context.maxTextureSize();
        // A buffer beyond the texture limit cannot be one texture, so it stays unbound, is drawn
        // transparent and is logged once.
        if (buffer->width() > limit || buffer->height() > limit) {
            if (!m_loggedOversize)
                log()->warn("pixel buffer of {}x{} exceeds the maximum texture size {}; drawn transparent",
                            buffer->width(), buffer->height(), limit);
            m_loggedOversize = true;
            return std::nullopt;
        }
        const Rect region{0, 0, double(buffer->width()), double(buffer->height())};
        // The buffer's opaque mark is passed on only for BGRA8; a UYVY buffer's binding is never
        // marked opaque.
        const bool opaque = buffer->format() == PixelFormat::bgra8 && buffer->opaque();
        // A hit in the upload cache skips the copy and is not counted in m_uploadCount.
        if (auto texture = m_uploads.find(buffer))
            return Binding{texture, region, true, opaque};
        const auto start = std::chrono::steady_clock::now();
        // A texture of the same size offered by the cache is reused; otherwise a new BGRA8 texture
        // is created.
        auto texture = m_uploads.takeReusable(buffer->width(), buffer->height());
        if (!texture)
            texture = Texture::create(m_context, buffer->width(), buffer->height(), TextureFormat::bgra8);
        const bool uploaded = upload(*buffer, *texture);
        // The time is added before the result is checked, so a failed upload still counts toward
        // uploadSeconds.
        m_uploadSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!uploaded)
            return std::nullopt;
        ++m_uploadCount;
        // Only successful uploads enter the cache, so a failed buffer is tried again on its next
        // draw.
        m_uploads.insert(buffer, texture);
        return Binding{texture, region, true, opaque};
    }

    // Copies rows into the texture (GL rows in memory order, so row 0 is the
    // top of the buffer).
    static void uploadRows(const PixelBuffer& buffer, GLuint texture, int texelsPerRow, GLenum format)
    {
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        // A stride of whole texels lets GL read every row in one call; otherwise each row is sent
        // on its own.
        if (buffer.bytesPerRow() % 4 == 0) {
            glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(buffer.bytesPerRow() / 4));
            glTextureSubImage2D(texture, 0, 0, 0, texelsPerRow, buffer.height(), format, GL_UNSIGNED_BYTE,
                                buffer.data());
        } else {
            glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
            for (int y = 0; y < buffer.height(); ++y)
                glTextureSubImage2D(texture, 0, 0, y, texelsPerRow, 1, format, GL_UNSIGNED_BYTE, buffer.row(y));
        }
        // Defaults are restored so that other uploads start from GL's usual state.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    }

    bool upload(const PixelBuffer& buffer, Texture& texture)
    {
        if (buffer.format() == PixelFormat::bgra8) {
            uploadRows(buffer, texture.name(), buffer.width(), GL_BGRA);
            return true;
        }
        // '2vuy': bytes U, Y0, V, Y1 land in R, G, B, A of half-width texels;
        // one pass unpacks them so filtering never mixes packed bytes.
        static const std::vector<std::string> names = {"u_source", "u_bt709"};
        const Program* program = m_programs.get(shaderlib::kUyvyFragment, names);
        if (!program)
            return false;
        // Each packed texel holds two pixels. Halving rounds up so that an odd width keeps its
        // last pixel: 1919 gives 960.
        auto packed = acquire((buffer.width() + 1) / 2, buffer.height(), TextureFormat::rgba8);
        uploadRows(buffer, packed->name(), packed->width(), GL_RGBA);
        glUseProgram(program->id);
        glBindTextureUnit(0, packed->name());
        glBindSampler(0, 0);
        glUniform1i(program->locations[0], 0);
        // u_bt709 is 1 for widths of 1280 and more, else 0. A 1920-wide buffer gives 1 and a
        // 720-wide one gives 0.
        glUniform1i(program->locations[1], buffer.width() >= 1280 ? 1 : 0);
        // The unpack pass writes full-width pixels into the buffer's BGRA8 texture, which is then
        // cached like a direct upload.
        runPass(texture.framebuffer(), texture.width(), texture.height());
        return true;
    }

    void setUniforms(const Program& program, const std::vector<UniformValue>& uniforms)
    {
        // uniforms[i] pairs with program.locations[i]; both follow the generator's order.
        for (std::size_t i = 0; i < uniforms.size(); ++i) {
            const GLint location = program.locations[i];
            const auto& u = uniforms[i];
            const float* v = u.values.data();
            // A sampler's unit number is carried as a float in values[0]. The texture and the edge
            // sampler are bound to that unit even when the location is −1.
            if (u.type == UniformValue::Type::sampler) {
                const int unit = static_cast<int>(v[0]);
                glBindTextureUnit(static_cast<GLuint>(unit), u.texture->name());
                glBindSampler(static_cast<GLuint>(unit), m_edgeSampler);
                if (location >= 0)
                    glUniform1i(location, unit);
                continue;
            }
            if (location < 0)
                continue;
            switch (u.type) {
            case UniformValue::Type::float1: glUniform1f(location, v[0]); break;
            case UniformValue::Type::float2: glUniform2f(location, v[0], v[1]); break;
            case UniformValue::Type::float3: glUniform3f(location, v[0], v[1], v[2]); break;
            case UniformValue::Type::float4: glUniform4f(location, v[0], v[1], v[2], v[3]); break;
            // The values are row-major, so GL is asked to transpose them.
            case UniformValue::Type::mat3: glUniformMatrix3fv(location, 1, GL_TRUE, v); break;
            case UniformValue::Type::mat4: glUniformMatrix4fv(location, 1, GL_TRUE, v); break;
            case UniformValue::Type::sampler: break;
            }
        }
    }

    void runPass(GLuint framebuffer, int width, int height)
    {
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glViewport(0, 0, width, height);
        // Blending, depth, scissor and sRGB conversion are turned off, so each pass writes the
        // shader's output to the target unchanged.
        glDisable(GL_BLEND);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_SCISSOR_TEST);
        glDisable(GL_FRAMEBUFFER_SRGB);
        glBindVertexArray(m_vao);
        // Three vertices with no attributes; the vertex shader places them.
        glDrawArrays(GL_TRIANGLES, 0, 3);
        ++m_passes;
    }

    UploadCache m_uploads{kUploadCacheSize};
    // Warn-once flags for the two cases in which a leaf is drawn transparent.
    bool m_loggedForeignTexture = false;
    bool m_loggedOversize = false;
};

Renderer::Renderer(GlContext& context)
    : m_impl(std::make_unique<Impl>(context))
{
}

Renderer::~Renderer() = default;

bool Renderer::render(const Image& image, const Rect& bounds, const FrameTarget& target, RenderOptions options)
{
    // None, unusable bounds or a target without pixels draws nothing and returns false.
    if (!image || !usableBounds(bounds) || target.width < 1 || target.height < 1)
        return false;
    // Each draw sits between beginFrame and endFrame: queued deletions run first, and the pool
    // hears that the frame has ended afterwards.
    m_impl->beginFrame();
    const bool ok = m_impl->draw(*image.node(), bounds, target.framebuffer, target.width, target.height, options.flipY);
    m_impl->endFrame();
    return ok;
}

Image Renderer::renderToTexture(const Image& image, const Rect& bounds, TextureFormat format, TextureEdge edge,
                                RenderOptions options)
{
    if (!image || !usableBounds(bounds))
        return {};
    // One pixel per recipe unit up to the texture limit; bounds 640.5 wide give 641 pixels.
    const auto [width, height] = pixelSize(bounds, maxTextureSize());
    m_impl->beginFrame();
    auto texture = m_impl->acquire(width, height, format);
    const bool ok = m_impl->draw(*image.node(), bounds, texture->framebuffer(), width, height, options.flipY);
    m_impl->endFrame();
    if (!ok)
        return {};
    // With flipY, row 0 in memory is the top, hence topFirst; otherwise GL's own order keeps the
    // bottom row first.
    return Image::fromTexture(texture, options.flipY ? TextureOrientation::topFirst : TextureOrientation::bottomFirst,
                              bounds, edge);
}

bool Renderer::readBGRA(const Image& image, const Rect& bounds, WritablePixelBuffer& buffer)
{
    // GL_PACK_ROW_LENGTH counts four-byte texels, so the stride must divide by 4 (4096 bytes gives
    // 1024). Oversize buffers cannot be drawn into one texture.
    if (!image || !usableBounds(bounds) || buffer.format() != PixelFormat::bgra8 || buffer.bytesPerRow() % 4 != 0 ||
        buffer.width() > maxTextureSize() || buffer.height() > maxTextureSize())
        return false;
    m_impl->beginFrame();
    auto texture = m_impl->acquire(buffer.width(), buffer.height(), TextureFormat::bgra8);
    // bounds is resampled onto the whole buffer. flipY true puts the top row first in memory, the
    // order that CPU buffers keep.
    const bool ok = m_impl->draw(*image.node(), bounds, texture->framebuffer(), buffer.width(), buffer.height(), true);
    if (ok) {
        // The read-back waits for the pass anyway; waiting first keeps that
        // wait out of the copy's time.
        glFinish();
        const auto start = std::chrono::steady_clock::now();
        glBindFramebuffer(GL_READ_FRAMEBUFFER, texture->framebuffer());
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        // Lets GL write rows with the buffer's padding instead of tightly packed.
        glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(buffer.bytesPerRow() / 4));
        glReadPixels(0, 0, buffer.width(), buffer.height(), GL_BGRA, GL_UNSIGNED_BYTE, buffer.data());
        // Reset to 0 so that later reads pack tightly, as readRGBAFloat expects.
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        m_impl->m_readbackSeconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    m_impl->endFrame();
    return ok;
}

bool Renderer::readTextureBGRA(const Image& image, WritablePixelBuffer& buffer)
{
    if (buffer.format() != PixelFormat::bgra8 || buffer.bytesPerRow() % 4 != 0)
        return false;
    // Copies straight from the texture's framebuffer with no draw, but only for a leaf that
    // textureFrame accepts and whose size equals the buffer's.
    const std::optional<FrameTarget> frame = textureFrame(image);
    if (!frame || frame->width != buffer.width() || frame->height != buffer.height())
        return false;
    m_impl->beginFrame();
    // The copy waits for earlier GL work on the texture; glFinish moves that wait ahead of the
    // timed section.
    glFinish();  // as in readBGRA: the copy's time is the copy alone
    const auto start = std::chrono::steady_clock::now();
    glBindFramebuffer(GL_READ_FRAMEBUFFER, frame->framebuffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(buffer.bytesPerRow() / 4));
    glReadPixels(0, 0, buffer.width(), buffer.height(), GL_BGRA, GL_UNSIGNED_BYTE, buffer.data());
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    m_impl->m_readbackSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m_impl->endFrame();
    return true;
}

std::optional<FrameTarget> Renderer::textureFrame(const Image& image) const
{
    if (!image)
        return std::nullopt;
    const ImageNode& node = *image.node();
    // Only this renderer's own context qualifies, not merely a sharing one, because framebuffer
    // objects are not shared between contexts.
    if (node.kind != Kind::textureLeaf || !node.texture || &node.texture->context() != &m_impl->m_context)
        return std::nullopt;
    Texture& texture = *node.texture;
    const bool eightBit = texture.format() == TextureFormat::bgra8 || texture.format() == TextureFormat::rgba8;
    const Rect whole{0, 0, double(texture.width()), double(texture.height())};
    // Eight-bit, top row first, with region and extent both equal to the whole texture: each texel
    // is then one buffer pixel in memory order. Any other leaf yields none.
    if (!eightBit || node.orientation != TextureOrientation::topFirst || node.region != whole || node.extent != whole)
        return std::nullopt;
    return FrameTarget{texture.framebuffer(), texture.width(), texture.height(), true};
}

std::vector<float> Renderer::readRGBAFloat(const Image& image, const Rect& bounds)
{
    if (!image || !usableBounds(bounds))
        return {};
    // The same pixel sizing as renderToTexture: one pixel per recipe unit within the limit.
    const auto [width, height] = pixelSize(bounds, maxTextureSize());
    m_impl->beginFrame();
    auto texture = m_impl->acquire(width, height, TextureFormat::rgba32f);
    std::vector<float> pixels;
    // An RGBA32F target keeps values outside 0…1, since colour is unclamped between filters. A
    // failed draw returns an empty vector.
    if (m_impl->draw(*image.node(), bounds, texture->framebuffer(), width, height, true)) {
        // Four floats per pixel, tightly packed: a 3 × 2 read gives 24 floats.
        pixels.resize(static_cast<std::size_t>(width) * height * 4);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, texture->framebuffer());
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        glReadPixels(0, 0, width, height, GL_RGBA, GL_FLOAT, pixels.data());
    }
    m_impl->endFrame();
    return pixels;
}

Renderer::Stats Renderer::stats() const
{
    Stats s;
    s.passes = m_impl->m_passes;
    s.programsCompiled = m_impl->m_programs.compiledCount();
    s.uploads = m_impl->m_uploadCount;
    // The bytes the texture pool holds when stats() is called, not a total over time.
    s.intermediateBytes = m_impl->m_pool.bytes();
    s.uploadSeconds = m_impl->m_uploadSeconds;
    s.readbackSeconds = m_impl->m_readbackSeconds;
    return s;
}

GlContext& Renderer::context() const
{
    return m_impl->m_context;
}

int Renderer::maxTextureSize() const
{
    return m_impl->m_context.maxTextureSize();
}

}  // namespace kel::gfx
