#pragma once

#include "platform/gfx/Image.h"

#include <memory>
#include <vector>

namespace kel::gfx {

// The immutable node behind an Image. Internal to the recipe layer: the
// renderer reads it, nobody else needs it.
struct ImageNode {
    enum class Kind {
        constant,
        bufferLeaf,
        textureLeaf,
        crop,
        affine,
        colorMatrix,
        hue,
        colorControls,
        blur,
        perspective,
        sourceOver,
        blend,
        cached,
    };

    Kind kind = Kind::constant;
    Rect extent;
    // Children: the input first; for blends the background second.
    std::vector<std::shared_ptr<const ImageNode>> children;

    // constant: colour in params[0..3].
    // crop: rect (minX, minY, maxX, maxY) in params[0..3].
    // affine: the inverse map (a, b, c, d, tx, ty) in params[0..5].
    // colorMatrix: rows R, G, B, A then bias, 20 values.
    // hue: θ in params[0]; colorControls: saturation, brightness, contrast.
    // blur: σ in params[0].
    // perspective: the 3 × 3 inverse homography, row-major, in params[0..8].
    std::vector<double> params;
    BlendMode blendMode = BlendMode::normal;

    std::shared_ptr<const PixelBuffer> buffer;  // bufferLeaf
    std::shared_ptr<Texture> texture;           // textureLeaf
    TextureOrientation orientation = TextureOrientation::topFirst;
    TextureEdge edge = TextureEdge::transparent;  // textureLeaf
    Rect region;  // textureLeaf: the recipe-space rectangle the texture covers
};

}  // namespace kel::gfx
