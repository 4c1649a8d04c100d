#pragma once

#include "platform/gfx/Geometry.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace kel {
class PixelBuffer;
}

namespace kel::gfx {

class Texture;
struct ImageNode;

// Premultiplied RGBA.
struct Color {
    float r = 0;
    float g = 0;
    float b = 0;
    float a = 0;
};

using Vec4 = std::array<float, 4>;

// How one layer is laid over what lies below. S is this image (the source),
// B the background (backdrop).
enum class BlendMode {
    normal,
    darken,
    multiply,
    colorBurn,
    linearBurn,
    lighten,
    screen,
    overlay,
    softLight,
    hardLight,
    vividLight,
    difference,
    exclusion,
    subtract,
};

// Which row of a texture is row 0 in memory: CPU buffers keep the top row
// first, textures rendered by GL keep the bottom row first.
enum class TextureOrientation { topFirst, bottomFirst };

// What a texture leaf shows near its border. `transparent`: the outermost
// texels blend with transparency, so a layer's edges soften. `clampToEdge`:
// the edge texels hold right up to the extent and nothing shows outside it,
// so a finished picture that is only rescaled keeps its full colour to the
// edge.
enum class TextureEdge { transparent, clampToEdge };

// An image recipe: a cheap-to-copy handle over immutable, reference-counted
// nodes with extents, evaluated lazily by the Renderer. Building one never
// touches GL, so recipes may be built on any thread; only the Renderer's
// thread evaluates them. A default-constructed (empty) image means "none";
// every operation on none gives none. A filter given a non-finite parameter
// (or a singular transform) also gives none, so callers can keep their input.
//
// Space: origin bottom left, y up, pixel centres at +0.5; colour is
// premultiplied alpha, unclamped between filters.
class Image {
public:
    Image() = default;

    // c everywhere (infinite extent).
    static Image constantColor(Color color);
    // A BGRA8 or UYVY buffer, extent (0, 0, w, h), sampled bilinearly and
    // transparent outside. A buffer marked opaque samples alpha 1.
    static Image fromPixelBuffer(std::shared_ptr<const PixelBuffer> buffer);
    // A texture, extent (0, 0, w, h); the leaf keeps it alive.
    static Image fromTexture(std::shared_ptr<Texture> texture, TextureOrientation orientation);
    // A texture standing for `region` of recipe space (its texels spread over
    // the region). Used for rendered intermediates.
    static Image fromTexture(std::shared_ptr<Texture> texture, TextureOrientation orientation, const Rect& region,
                             TextureEdge edge = TextureEdge::transparent);

    // in(p) for p inside r (r.x ≤ p.x < r.x + r.width, likewise y), else 0.
    Image cropped(const Rect& r) const;
    // in(M⁻¹·p).
    Image transformed(const Affine& m) const;
    // With C the unpremultiplied colour (0 where a <= 0): C'r = red·(C, a) +
    // bias.r, likewise green and blue, a' = alpha·(C, a) + bias.a; the result
    // is premultiplied by a'. Gains are a diagonal, opacity k the alpha row
    // (0, 0, 0, k).
    Image colorMatrix(const Vec4& red, const Vec4& green, const Vec4& blue, const Vec4& alpha,
                      const Vec4& bias) const;
    // Rotation of the colour about the grey axis by θ radians.
    Image hueAdjusted(double radians) const;
    // On the unpremultiplied colour: C1 = C + brightness, L = Rec. 709 luma of
    // C1, C2 = L + s·(C1 − L), C3 = (C2 − 0.5)·contrast + 0.5; no clamping.
    Image colorControls(double saturation, double brightness, double contrast) const;
    // Normalised Gaussian of σ = radius pixels, truncated at ±3σ; the extent
    // grows by 3σ on every side.
    Image gaussianBlurred(double radius) const;
    // Maps the extent's corners onto the quadrilateral; none when the
    // corners are not a convex quadrilateral.
    Image perspectiveTransformed(Point topLeft, Point topRight, Point bottomLeft, Point bottomRight) const;
    // The same with the corners of `from` in place of the extent's.
    Image perspectiveTransformed(const Rect& from, Point topLeft, Point topRight, Point bottomLeft,
                                 Point bottomRight) const;
    // This image over the background (premultiplied source-over).
    Image sourceOver(const Image& background) const;
    // This image laid over the background with the mode.
    Image blended(BlendMode mode, const Image& background) const;
    // An explicit cache point: rendered into a texture once per render.
    Image cached() const;

    bool isNone() const { return !m_node; }
    explicit operator bool() const { return m_node != nullptr; }
    // The region outside which the image is transparent (empty for none).
    Rect extent() const;
    // The node chain as text, e.g. "crop(opacity(affine(leaf:bgra 8x8)))".
    std::string describe() const;
    // True when both handles name the same recipe node.
    bool sameAs(const Image& other) const { return m_node == other.m_node; }
    // A digest of what the renderer's programs depend on: the nodes' kinds
    // and structure, blend modes and the leaves' formats, never parameter
    // values or sizes. Recipes of one shape draw with the same programs, so
    // the first draw of a new shape is the one that builds them.
    std::uint64_t shape() const;

    const std::shared_ptr<const ImageNode>& node() const { return m_node; }

private:
    explicit Image(std::shared_ptr<const ImageNode> node)
        : m_node(std::move(node))
    {
    }
    std::shared_ptr<const ImageNode> m_node;
};

const char* blendModeName(BlendMode mode);

}  // namespace kel::gfx
