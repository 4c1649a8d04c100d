#include "rendering/SurfaceTarget.h"

#include <algorithm>
#include <cmath>

namespace kel::rendering {

namespace {

int pixels(double units, double pixelRatio)
{
    const double scaled = std::round(units * pixelRatio);
    if (!(scaled >= 1))  // also NaN
        return 1;
    // Far beyond any texture limit; keeps the conversion defined.
    return static_cast<int>(std::min(scaled, 1'073'741'824.0));
}

}  // namespace

std::pair<int, int> SurfaceTarget::framePixelSize(DrawableSize size, double pixelRatio)
{
    return {pixels(size.width, pixelRatio), pixels(size.height, pixelRatio)};
}

}  // namespace kel::rendering
