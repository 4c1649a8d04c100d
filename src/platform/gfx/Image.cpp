/*
 * Builds images as immutable trees of shared ImageNode objects. Each operation wraps the current
 * node as a child of a new node, with its own kind, its parameters and its extent in recipe space.
 * Any invalid argument gives the empty Image, and most operations on the empty Image give the
 * empty Image again. Because children are shared pointers, images derived from one source reuse
 * its subtree. shape() hashes a tree's structure, and describe() renders it as nested text.
 */
#include "platform/gfx/Image.h"

#include "platform/PixelBuffer.h"
#include "platform/gfx/ImageNode.h"
#include "platform/gfx/Quadrilateral.h"
#include "platform/gfx/Texture.h"

#include <cmath>
#include <sstream>
#include <unordered_map>

namespace kel::gfx {

namespace {

using Kind = ImageNode::Kind;
using NodePtr = std::shared_ptr<const ImageNode>;

bool allFinite(std::initializer_list<double> values)
{
    for (double v : values)
        if (!std::isfinite(v))
            return false;
    return true;
}

std::shared_ptr<ImageNode> makeNode(Kind kind, Rect extent, std::vector<NodePtr> children = {})
{
    auto node = std::make_shared<ImageNode>();
    node->kind = kind;
    node->extent = extent;
    node->children = std::move(children);
    return node;
}

bool isOpacityMatrix(const std::vector<double>& p)
{
    // Entries 0 to 14 cover the red, green and blue rows and the alpha row's first three entries.
    // The alpha row's own alpha coefficient is not checked, so any alpha scale with untouched
    // colour and zero bias is named "opacity".
    static constexpr double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0};
    for (int i = 0; i < 15; ++i)
        if (p[i] != identity[i])
            return false;
    for (int i = 16; i < 20; ++i)
        if (p[i] != 0)
            return false;
    return true;
}

void describeNode(const ImageNode& node, std::ostream& out)
{
    // Child 0 of over and blend nodes is the foreground and child 1 the background.
    auto child = [&](std::size_t i) { describeNode(*node.children[i], out); };
    switch (node.kind) {
    case Kind::constant:
        out << "color(" << node.params[0] << ", " << node.params[1] << ", " << node.params[2] << ", "
            << node.params[3] << ")";
        return;
    case Kind::bufferLeaf:
        out << "leaf:" << (node.buffer->format() == PixelFormat::uyvy ? "uyvy " : "bgra ") << node.buffer->width()
            << "x" << node.buffer->height();
        return;
    case Kind::textureLeaf:
        out << "leaf:texture " << node.texture->width() << "x" << node.texture->height()
            << (node.edge == TextureEdge::clampToEdge ? " clamped" : "");
        return;
    case Kind::sourceOver:
    case Kind::blend:
        out << (node.kind == Kind::sourceOver ? "over" : blendModeName(node.blendMode)) << "(";
        child(0);
        out << ", ";
        child(1);
        out << ")";
        return;
    default:
        break;
    }
    // Reached only by the single-child kinds, so child(0) always exists here.
    const char* name = "";
    switch (node.kind) {
    case Kind::crop: name = "crop"; break;
    case Kind::affine: name = "affine"; break;
    case Kind::colorMatrix: name = isOpacityMatrix(node.params) ? "opacity" : "colorMatrix"; break;
    case Kind::hue: name = "hue"; break;
    case Kind::colorControls: name = "colorControls"; break;
    case Kind::blur: name = "blur"; break;
    case Kind::perspective: name = "perspective"; break;
    case Kind::cached: name = "cached"; break;
    default: break;
    }
    out << name << "(";
    child(0);
    out << ")";
}

// FNV-1a over the node's own facts, then its children in order.
void hashShape(const ImageNode& node, std::uint64_t& hash)
{
    // Mixes all eight bytes of each value, low byte first, with the FNV-1a 64-bit prime.
    auto mix = [&hash](std::uint64_t value) {
        for (int i = 0; i < 8; ++i) {
            hash ^= (value >> (8 * i)) & 0xff;
            hash *= 0x100000001b3ULL;
        }
    };
    mix(static_cast<std::uint64_t>(node.kind));
    mix(node.children.size());
    // Numeric parameters and extents are not mixed in, so two images that differ only in those
    // values share a hash.
    switch (node.kind) {
    case Kind::bufferLeaf:
        mix(static_cast<std::uint64_t>(node.buffer->format()));
        mix(node.buffer->opaque() ? 1 : 0);
        break;
    case Kind::textureLeaf:
        mix(static_cast<std::uint64_t>(node.texture->format()));
        mix(static_cast<std::uint64_t>(node.orientation));
        mix(static_cast<std::uint64_t>(node.edge));
        break;
    case Kind::blend: mix(static_cast<std::uint64_t>(node.blendMode)); break;
    default: break;
    }
    for (const auto& child : node.children)
        hashShape(*child, hash);
}

}  // namespace

const char* blendModeName(BlendMode mode)
{
    switch (mode) {
    case BlendMode::normal: return "normal";
    case BlendMode::darken: return "darken";
    case BlendMode::multiply: return "multiply";
    case BlendMode::colorBurn: return "colorBurn";
    case BlendMode::linearBurn: return "linearBurn";
    case BlendMode::lighten: return "lighten";
    case BlendMode::screen: return "screen";
    case BlendMode::overlay: return "overlay";
    case BlendMode::softLight: return "softLight";
    case BlendMode::hardLight: return "hardLight";
    case BlendMode::vividLight: return "vividLight";
    case BlendMode::difference: return "difference";
    case BlendMode::exclusion: return "exclusion";
    case BlendMode::subtract: return "subtract";
    }
    // Reached only for a value outside the enumerators.
    return "normal";
}

Image Image::constantColor(Color color)
{
    if (!allFinite({color.r, color.g, color.b, color.a}))
        return {};
    // A constant covers the whole plane.
    auto node = makeNode(Kind::constant, Rect::infinite());
    node->params = {color.r, color.g, color.b, color.a};
    return Image(node);
}

Image Image::fromPixelBuffer(std::shared_ptr<const PixelBuffer> buffer)
{
    // Rejects sides outside 1..kMaxSide; a valid buffer of 640×480 gets extent {0, 0, 640, 480}.
    if (!buffer || buffer->width() < 1 || buffer->height() < 1 || buffer->width() > PixelBuffer::kMaxSide ||
        buffer->height() > PixelBuffer::kMaxSide)
        return {};
    auto node = makeNode(Kind::bufferLeaf, Rect{0, 0, double(buffer->width()), double(buffer->height())});
    node->buffer = std::move(buffer);
    return Image(node);
}

Image Image::fromTexture(std::shared_ptr<Texture> texture, TextureOrientation orientation)
{
    if (!texture)
        return {};
    const Rect region{0, 0, double(texture->width()), double(texture->height())};
    return fromTexture(std::move(texture), orientation, region);
}

Image Image::fromTexture(std::shared_ptr<Texture> texture, TextureOrientation orientation, const Rect& region,
                         TextureEdge edge)
{
    // A region must be finite and non-empty because it becomes the leaf's extent.
    if (!texture || texture->width() < 1 || texture->height() < 1 || region.isEmpty() || !region.isFinite())
        return {};
    auto node = makeNode(Kind::textureLeaf, region);
    node->texture = std::move(texture);
    node->orientation = orientation;
    node->edge = edge;
    node->region = region;
    return Image(node);
}

Image Image::cropped(const Rect& r) const
{
    // Infinite bounds pass; only NaN is rejected, since minX()/maxX() keep an infinite rectangle
    // well defined.
    if (!m_node || std::isnan(r.x) || std::isnan(r.y) || std::isnan(r.width) || std::isnan(r.height))
        return {};
    // The extent may come out empty: cropping {0, 0, 100, 100} to {150, 0, 10, 10} gives {}.
    auto node = makeNode(Kind::crop, m_node->extent.intersected(r), {m_node});
    node->params = {r.minX(), r.minY(), r.maxX(), r.maxY()};
    return Image(node);
}

Image Image::transformed(const Affine& m) const
{
    if (!m_node || !m.isFinite())
        return {};
    const double det = m.determinant();
    // A zero or overflowing determinant has no usable inverse.
    if (!std::isfinite(det) || det == 0)
        return {};
    const Affine inverse = m.inverted();
    if (!inverse.isFinite())
        return {};
    auto node = makeNode(Kind::affine, m.mapRect(m_node->extent), {m_node});
    // The node stores the inverse map. Scaling by 2 turns extent {0, 0, 10, 10} into {0, 0, 20,
    // 20} and stores a = d = 0.5.
    node->params = {inverse.a, inverse.b, inverse.c, inverse.d, inverse.tx, inverse.ty};
    return Image(node);
}

Image Image::colorMatrix(const Vec4& red, const Vec4& green, const Vec4& blue, const Vec4& alpha,
                         const Vec4& bias) const
{
    if (!m_node)
        return {};
    std::vector<double> params;
    // Twenty coefficients, in the order red, green, blue, alpha, then bias.
    for (const Vec4* row : {&red, &green, &blue, &alpha, &bias})
        for (float v : *row) {
            if (!std::isfinite(v))
                return {};
            params.push_back(v);
        }
    // A positive alpha bias gives transparent pixels outside the child's extent some alpha, so the
    // result reaches everywhere.
    const Rect extent = bias[3] > 0 ? Rect::infinite() : m_node->extent;
    auto node = makeNode(Kind::colorMatrix, extent, {m_node});
    node->params = std::move(params);
    return Image(node);
}

Image Image::hueAdjusted(double radians) const
{
    if (!m_node || !std::isfinite(radians))
        return {};
    auto node = makeNode(Kind::hue, m_node->extent, {m_node});
    node->params = {radians};
    return Image(node);
}

Image Image::colorControls(double saturation, double brightness, double contrast) const
{
    if (!m_node || !allFinite({saturation, brightness, contrast}))
        return {};
    auto node = makeNode(Kind::colorControls, m_node->extent, {m_node});
    node->params = {saturation, brightness, contrast};
    return Image(node);
}

Image Image::gaussianBlurred(double radius) const
{
    if (!m_node || !std::isfinite(radius) || radius < 0)
        return {};
    // A zero radius returns the same node and adds no blur.
    if (radius == 0)
        return *this;
    // Grows by three radii: radius 2 on {0, 0, 10, 10} gives {−6, −6, 22, 22}.
    auto node = makeNode(Kind::blur, m_node->extent.grown(3 * radius), {m_node});
    node->params = {radius};
    return Image(node);
}

Image Image::perspectiveTransformed(Point topLeft, Point topRight, Point bottomLeft, Point bottomRight) const
{
    return perspectiveTransformed(extent(), topLeft, topRight, bottomLeft, bottomRight);
}

Image Image::perspectiveTransformed(const Rect& from, Point topLeft, Point topRight, Point bottomLeft,
                                    Point bottomRight) const
{
    if (!m_node)
        return {};
    // The corners go to the convexity test in cyclic order: top left, top right, bottom right,
    // bottom left.
    if (from.isEmpty() || !from.isFinite() ||
        !isConvexQuadrilateral(topLeft, topRight, bottomRight, bottomLeft, from.width, from.height))
        return {};
    auto inverse = inverseQuadHomography(from, topLeft, topRight, bottomLeft, bottomRight);
    if (!inverse)
        return {};
    const double x0 = std::min({topLeft.x, topRight.x, bottomLeft.x, bottomRight.x});
    const double x1 = std::max({topLeft.x, topRight.x, bottomLeft.x, bottomRight.x});
    const double y0 = std::min({topLeft.y, topRight.y, bottomLeft.y, bottomRight.y});
    const double y1 = std::max({topLeft.y, topRight.y, bottomLeft.y, bottomRight.y});
    // The extent is the bounding box of the four target corners.
    auto node = makeNode(Kind::perspective, Rect::fromBounds(x0, y0, x1, y1), {m_node});
    node->params.assign(inverse->begin(), inverse->end());
    return Image(node);
}

Image Image::sourceOver(const Image& background) const
{
    // An empty layer leaves the other unchanged, so no node is made for it.
    if (!m_node)
        return background;
    if (!background.m_node)
        return *this;
    return Image(makeNode(Kind::sourceOver, m_node->extent.united(background.m_node->extent),
                          {m_node, background.m_node}));
}

Image Image::blended(BlendMode mode, const Image& background) const
{
    // Normal mode builds a sourceOver node, never a blend node.
    if (mode == BlendMode::normal)
        return sourceOver(background);
    if (!m_node)
        return background;
    if (!background.m_node)
        return *this;
    auto node =
        makeNode(Kind::blend, m_node->extent.united(background.m_node->extent), {m_node, background.m_node});
    node->blendMode = mode;
    return Image(node);
}

Image Image::cached() const
{
    if (!m_node)
        return {};
    // Same extent as the child; the node only marks a point for reuse.
    return Image(makeNode(Kind::cached, m_node->extent, {m_node}));
}

Rect Image::extent() const
{
    return m_node ? m_node->extent : Rect{};
}

std::uint64_t Image::shape() const
{
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    // The empty image hashes to the FNV-1a offset basis alone.
    if (m_node)
        hashShape(*m_node, hash);
    return hash;
}

std::string Image::describe() const
{
    if (!m_node)
        return "none";
    std::ostringstream out;
    describeNode(*m_node, out);
    return out.str();
}

}  // namespace kel::gfx
