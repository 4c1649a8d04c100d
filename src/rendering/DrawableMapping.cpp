/*
 * Builds output-pass image recipes: placing a source on the drawable by scaling mode, telling
 * whether a mode places it as stretch does, and laying an overlay on top. One scale helper serves
 * the first two, so the test agrees with what mapToDrawable draws.
 */
#include "rendering/DrawableMapping.h"

#include <algorithm>
#include <utility>

namespace kel::rendering {

namespace {

gfx::Image blackOver(double dw, double dh)
{
    return gfx::Image::constantColor({0, 0, 0, 1}).cropped({0, 0, dw, dh});
}

// For example, 1920×1080 onto 1280×1024 gives sx 0.667 and sy 0.948: fit uses 0.667 on both axes,
// fill 0.948, and stretch keeps each.
std::pair<double, double> placementScales(double sw, double sh, double dw, double dh, OutputScalingMode mode)
{
    double sx = dw / sw;
    double sy = dh / sh;
    switch (mode) {
    case OutputScalingMode::fit:
        sx = sy = std::min(sx, sy);
        break;
    case OutputScalingMode::fill:
        sx = sy = std::max(sx, sy);
        break;
    case OutputScalingMode::stretch:
        break;
    }
    return {sx, sy};
}

}  // namespace

gfx::Image mapToDrawable(const gfx::Image& image, double sw, double sh, double dw, double dh,
                         OutputScalingMode mode)
{
    const gfx::Image black = blackOver(dw, dh);
    if (!image)
        return black;
    // Written as negations, so NaN sizes also return the image unchanged.
    if (!(sw >= 1) || !(sh >= 1))
        return image;
    const auto [sx, sy] = placementScales(sw, sh, dw, dh, mode);
    // With fit above, 1920×0.667 = 1280 leaves an x offset of 0, and 1080×0.667 = 720 leaves a y
    // offset of (1024−720)/2 = 152.
    const gfx::Affine placement =
        gfx::Affine::translation((dw - sw * sx) / 2, (dh - sh * sy) / 2).after(gfx::Affine::scale(sx, sy));
    const gfx::Image placed = image.transformed(placement).sourceOver(black);
    // A compositing step that yields nothing leaves the black background.
    return placed ? placed.cropped({0, 0, dw, dh}) : black;
}

bool placesAsStretch(double sw, double sh, double dw, double dh, OutputScalingMode mode)
{
    return placementScales(sw, sh, dw, dh, mode) == placementScales(sw, sh, dw, dh, OutputScalingMode::stretch);
}

gfx::Image withOverlay(const gfx::Image& output, const SurfaceOverlay& overlay, double dw, double dh)
{
    if (!overlay.image || !output)
        return output;
    const double height = overlay.image->height();
    const gfx::Image picture = gfx::Image::fromPixelBuffer(overlay.image)
                                   .transformed(gfx::Affine::translation(overlay.offsetX, dh - overlay.offsetY - height));
    const gfx::Image laid = picture.sourceOver(output);
    return laid ? laid.cropped({0, 0, dw, dh}) : output;
}

}  // namespace kel::rendering
