/*
 * Warps a composed output by per-corner keystone offsets. It returns the input untouched when
 * every offset is negligible or the image is empty. Otherwise it builds the four moved corners
 * from the drawable's edges, rejects a quadrilateral that is not convex, and lays the
 * perspective-warped image over black, cropped to the drawable.
 */
#include "rendering/Keystone.h"

#include "platform/gfx/Quadrilateral.h"

#include <cmath>

namespace kel::rendering {

namespace {

constexpr double kNeutralOffset = 0.0001;

}  // namespace

gfx::Image applyKeystone(const MasterKeystoneOffsets& o, const gfx::Image& image, const gfx::Rect& drawable)
{
    const double all[] = {o.topLeftX, o.topRightX, o.bottomLeftX, o.bottomRightX,
                          o.topLeftY, o.topRightY, o.bottomLeftY, o.bottomRightY};
    bool neutral = true;
    for (double v : all)
        neutral = neutral && std::abs(v) <= kNeutralOffset;
    if (neutral || !image)
        return image;

    const double w = drawable.width;
    const double h = drawable.height;
    // Top corners start from maxY because y points up. Example: on a 1920×1080 drawable at the
    // origin, topLeftX 0.05 and topLeftY -0.02 put this corner at (96, 1058.4).
    const gfx::Point topLeft{drawable.minX() + o.topLeftX * w, drawable.maxY() + o.topLeftY * h};
    const gfx::Point topRight{drawable.maxX() + o.topRightX * w, drawable.maxY() + o.topRightY * h};
    const gfx::Point bottomLeft{drawable.minX() + o.bottomLeftX * w, drawable.minY() + o.bottomLeftY * h};
    const gfx::Point bottomRight{drawable.maxX() + o.bottomRightX * w, drawable.minY() + o.bottomRightY * h};
    if (!gfx::isConvexQuadrilateral(topLeft, topRight, bottomRight, bottomLeft, w, h))
        return image;

    const gfx::Image corrected = image.perspectiveTransformed(drawable, topLeft, topRight, bottomLeft, bottomRight);
    if (!corrected)
        return image;
    // The black fills whatever part of the drawable the warped quadrilateral leaves uncovered.
    const gfx::Image black = gfx::Image::constantColor({0, 0, 0, 1}).cropped(drawable);
    return corrected.sourceOver(black).cropped(drawable);
}

}  // namespace kel::rendering
