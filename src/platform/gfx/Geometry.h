#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

namespace kel::gfx {

// Plain geometry in recipe space: origin bottom left, y up, units of pixels,
// pixel centres at +0.5.
struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

// An axis-aligned rectangle. An infinite rectangle (constant colours) has
// x = y = −∞ and width = height = +∞; use minX()/maxX() rather than
// x + width so that case stays well defined. Width or height ≤ 0 is empty.
struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    static Rect infinite()
    {
        constexpr double inf = std::numeric_limits<double>::infinity();
        return {-inf, -inf, inf, inf};
    }
    static Rect fromBounds(double minX, double minY, double maxX, double maxY)
    {
        return {minX, minY, maxX - minX, maxY - minY};
    }

    double minX() const { return x; }
    double minY() const { return y; }
    double maxX() const { return std::isinf(width) ? width : x + width; }
    double maxY() const { return std::isinf(height) ? height : y + height; }
    bool isInfinite() const { return std::isinf(width) || std::isinf(height); }
    bool isEmpty() const { return !(width > 0) || !(height > 0); }
    bool isFinite() const
    {
        return std::isfinite(x) && std::isfinite(y) && std::isfinite(width) && std::isfinite(height);
    }

    Rect intersected(const Rect& other) const
    {
        const double x0 = std::max(minX(), other.minX());
        const double y0 = std::max(minY(), other.minY());
        const double x1 = std::min(maxX(), other.maxX());
        const double y1 = std::min(maxY(), other.maxY());
        if (!(x1 > x0) || !(y1 > y0))
            return {};
        return fromBounds(x0, y0, x1, y1);
    }
    Rect united(const Rect& other) const
    {
        if (isEmpty())
            return other;
        if (other.isEmpty())
            return *this;
        return fromBounds(std::min(minX(), other.minX()), std::min(minY(), other.minY()),
                          std::max(maxX(), other.maxX()), std::max(maxY(), other.maxY()));
    }
    Rect grown(double amount) const
    {
        if (isEmpty())
            return {};
        return fromBounds(minX() - amount, minY() - amount, maxX() + amount, maxY() + amount);
    }
    Point center() const { return {x + width / 2, y + height / 2}; }
    bool operator==(const Rect&) const = default;
};

// A 2 × 3 affine map: x' = a·x + c·y + tx, y' = b·x + d·y + ty.
struct Affine {
    double a = 1;
    double b = 0;
    double c = 0;
    double d = 1;
    double tx = 0;
    double ty = 0;

    static Affine translation(double x, double y) { return {1, 0, 0, 1, x, y}; }
    static Affine scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
    static Affine rotation(double radians)
    {
        const double cs = std::cos(radians);
        const double sn = std::sin(radians);
        return {cs, sn, -sn, cs, 0, 0};
    }

    Point map(Point p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
    double determinant() const { return a * d - b * c; }
    bool isFinite() const
    {
        return std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d) && std::isfinite(tx) &&
               std::isfinite(ty);
    }
    bool operator==(const Affine&) const = default;

    // This map applied after `first`.
    Affine after(const Affine& first) const
    {
        return {a * first.a + c * first.b,       b * first.a + d * first.b,       a * first.c + c * first.d,
                b * first.c + d * first.d,       a * first.tx + c * first.ty + tx, b * first.tx + d * first.ty + ty};
    }
    // Only meaningful when the determinant is non-zero and finite.
    Affine inverted() const
    {
        const double det = determinant();
        const double ia = d / det;
        const double ib = -b / det;
        const double ic = -c / det;
        const double id = a / det;
        return {ia, ib, ic, id, -(ia * tx + ic * ty), -(ib * tx + id * ty)};
    }
    // Bounding box of the image of r; an infinite r stays infinite.
    Rect mapRect(const Rect& r) const
    {
        if (r.isEmpty())
            return {};
        if (r.isInfinite())
            return Rect::infinite();
        const Point corners[] = {map({r.minX(), r.minY()}), map({r.maxX(), r.minY()}), map({r.minX(), r.maxY()}),
                                 map({r.maxX(), r.maxY()})};
        double x0 = corners[0].x, x1 = corners[0].x, y0 = corners[0].y, y1 = corners[0].y;
        for (const auto& p : corners) {
            x0 = std::min(x0, p.x);
            x1 = std::max(x1, p.x);
            y0 = std::min(y0, p.y);
            y1 = std::max(y1, p.y);
        }
        return Rect::fromBounds(x0, y0, x1, y1);
    }
};

}  // namespace kel::gfx
