/*
 * Geometry for perspective warps. One function tests whether four corners form a convex quad. The
 * other builds the inverse homography that takes points in the quad back to a source rectangle: it
 * composes rectangle→unit square with unit square→quad, inverts the result through its adjugate
 * and then fixes its overall sign so that the renderer can test the third row inside the quad.
 */
#include "platform/gfx/Quadrilateral.h"

#include <cmath>

namespace kel::gfx {

namespace {

std::optional<Matrix3> inverted(const Matrix3& m)
{
    // These are the cofactors of the first row. They give the determinant and also form the first
    // column of the adjugate below.
    const double c00 = m[4] * m[8] - m[5] * m[7];
    const double c01 = m[5] * m[6] - m[3] * m[8];
    const double c02 = m[3] * m[7] - m[4] * m[6];
    const double det = m[0] * c00 + m[1] * c01 + m[2] * c02;
    // Rejects a non-finite or effectively zero determinant. The 1e-300 bound only catches values
    // indistinguishable from zero, not merely ill-conditioned matrices.
    if (!std::isfinite(det) || std::abs(det) < 1e-300)
        return std::nullopt;
    Matrix3 r = {c00,
                 m[2] * m[7] - m[1] * m[8],
                 m[1] * m[5] - m[2] * m[4],
                 c01,
                 m[0] * m[8] - m[2] * m[6],
                 m[2] * m[3] - m[0] * m[5],
                 c02,
                 m[1] * m[6] - m[0] * m[7],
                 m[0] * m[4] - m[1] * m[3]};
    // Dividing by a tiny determinant can still overflow single entries, so each quotient is
    // checked as well.
    for (double& v : r) {
        v /= det;
        if (!std::isfinite(v))
            return std::nullopt;
    }
    return r;
}

Matrix3 multiplied(const Matrix3& a, const Matrix3& b)
{
    Matrix3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[i * 3 + j] = a[i * 3] * b[j] + a[i * 3 + 1] * b[3 + j] + a[i * 3 + 2] * b[6 + j];
    return r;
}

// Maps the unit square (0,0), (1,0), (1,1), (0,1) onto p0..p3.
Matrix3 squareToQuad(Point p0, Point p1, Point p2, Point p3)
{
    // dx3 and dy3 are both zero exactly when the quad is a parallelogram. Then the map is affine
    // (g = h = 0); for example, a square mapped onto a shifted square keeps g = h = 0.
    const double dx1 = p1.x - p2.x, dx2 = p3.x - p2.x, dx3 = p0.x - p1.x + p2.x - p3.x;
    const double dy1 = p1.y - p2.y, dy2 = p3.y - p2.y, dy3 = p0.y - p1.y + p2.y - p3.y;
    double g = 0, h = 0;
    if (dx3 != 0 || dy3 != 0) {
        const double det = dx1 * dy2 - dx2 * dy1;
        g = (dx3 * dy2 - dx2 * dy3) / det;
        h = (dx1 * dy3 - dx3 * dy1) / det;
    }
    return {p1.x - p0.x + g * p1.x, p3.x - p0.x + h * p3.x, p0.x,
            p1.y - p0.y + g * p1.y, p3.y - p0.y + h * p3.y, p0.y,
            g,                      h,                      1};
}

}  // namespace

bool isConvexQuadrilateral(Point topLeft, Point topRight, Point bottomRight, Point bottomLeft, double width,
                           double height)
{
    const Point corners[4] = {topLeft, topRight, bottomRight, bottomLeft};
    // The tolerance scales with the source area, so the test does not depend on units. Width 1920
    // and height 1080 give a threshold of about 0.0021.
    const double threshold = 1e-9 * std::abs(width) * std::abs(height);
    int sign = 0;
    for (int i = 0; i < 4; ++i) {
        const Point& a = corners[i];
        const Point& b = corners[(i + 1) % 4];
        const Point& c = corners[(i + 2) % 4];
        const double cross = (b.x - a.x) * (c.y - b.y) - (b.y - a.y) * (c.x - b.x);
        // The negated comparison also rejects NaN, and any corner whose two edges are collinear.
        if (!std::isfinite(cross) || !(std::abs(cross) > threshold))
            return false;
        const int s = cross > 0 ? 1 : -1;
        if (sign != 0 && s != sign)
            return false;
        sign = s;
    }
    return true;
}

std::optional<Matrix3> inverseQuadHomography(const Rect& from, Point topLeft, Point topRight, Point bottomLeft,
                                             Point bottomRight)
{
    if (from.isEmpty() || !from.isFinite())
        return std::nullopt;
    // With y up, the unit square's (0,0), (1,0), (1,1), (0,1) correspond to bottom left, bottom
    // right, top right and top left.
    const Matrix3 quad = squareToQuad(bottomLeft, bottomRight, topRight, topLeft);
    // Maps from's minX to 0 and maxX to 1, and likewise for y. For from = (10, 0, 20, 40), x = 30
    // goes to (30 − 10)/20 = 1.
    const Matrix3 toUnit = {1 / from.width, 0, -from.x / from.width, 0, 1 / from.height, -from.y / from.height, 0, 0, 1};
    // quad·toUnit takes from onto the quad, so its inverse takes quad points back to recipe space
    // inside from.
    auto inverse = inverted(multiplied(quad, toUnit));
    if (!inverse)
        return std::nullopt;
    const double cx = (topLeft.x + topRight.x + bottomLeft.x + bottomRight.x) / 4;
    const double cy = (topLeft.y + topRight.y + bottomLeft.y + bottomRight.y) / 4;
    const Matrix3& m = *inverse;
    // A homography is fixed only up to scale. Negating every entry keeps the mapping but makes the
    // w term at the corners' centroid positive, which is the sign the header promises inside the
    // quad.
    if (m[6] * cx + m[7] * cy + m[8] < 0) {
        for (double& v : *inverse)
            v = -v;
    }
    return inverse;
}

}  // namespace kel::gfx
