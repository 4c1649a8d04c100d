#pragma once

#include "platform/gfx/Geometry.h"

#include <array>
#include <optional>

namespace kel::gfx {

using Matrix3 = std::array<double, 9>;  // row-major

// True when the corners, taken in the order top left, top right, bottom
// right, bottom left, form a convex quadrilateral: the four cross products of
// consecutive edges are finite, larger in magnitude than 1e-9 · width ·
// height, and share one sign (either sign: a mirrored quad is still convex).
bool isConvexQuadrilateral(Point topLeft, Point topRight, Point bottomRight, Point bottomLeft, double width,
                           double height);

// The inverse of the homography that maps `from`'s corners (minX, maxY) →
// topLeft, (maxX, maxY) → topRight, (minX, minY) → bottomLeft, (maxX, minY) →
// bottomRight, scaled so that its third row gives a positive value inside the
// quadrilateral. None for an empty or infinite `from` or a degenerate quad.
std::optional<Matrix3> inverseQuadHomography(const Rect& from, Point topLeft, Point topRight, Point bottomLeft,
                                             Point bottomRight);

}  // namespace kel::gfx
