// Closed triangle soups for the arrangement tests: boxes, boxes under a rotation, tetrahedra and
// 16-sided prisms, and a generator of random pairs of them from a fixed seed. Every soup is
// closed exactly (its triangles share corner coordinates bit for bit) and wound outward.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <utility>

#include "kernel/soup.hpp"

namespace tessik::test::arrangement {

using geometry::kernel::Point3;
using geometry::kernel::Soup;
using geometry::kernel::Tri;

// Corner i of a box: x from bit 0, y from bit 1, z from bit 2. Each face quad runs
// counter-clockwise seen from outside.
inline constexpr std::uint8_t BOX_QUADS[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                                 {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};

// The 12 triangles of a box over eight corners given in bit order.
inline Soup box_from_corners(const std::array<Point3, 8>& c) {
    Soup s;
    for (const auto& q : BOX_QUADS) {
        s.push_back({c[q[0]], c[q[1]], c[q[2]]});
        s.push_back({c[q[0]], c[q[2]], c[q[3]]});
    }
    return s;
}

inline Soup box(const Point3& lo, const Point3& hi) {
    std::array<Point3, 8> c;
    for (int i = 0; i < 8; ++i)
        c[i] = {i & 1 ? hi[0] : lo[0], i & 2 ? hi[1] : lo[1], i & 4 ? hi[2] : lo[2]};
    return box_from_corners(c);
}

inline Soup unit_cube(const Point3& at = {0, 0, 0}) {
    return box(at, {at[0] + 1, at[1] + 1, at[2] + 1});
}

// A rigid motion: x -> r x + t.
struct Motion {
    std::array<Point3, 3> r{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    Point3 t{};

    Point3 operator()(const Point3& p) const {
        Point3 q;
        for (int k = 0; k < 3; ++k)
            q[k] = (r[k][0] * p[0] + r[k][1] * p[1] + r[k][2] * p[2]) + t[k];
        return q;
    }
};

// A quarter turn about one axis through `centre`, exact in f64 for corner coordinates on a
// dyadic grid.
inline Motion quarter_turn(int axis, const Point3& centre) {
    Motion m;
    const int u = (axis + 1) % 3, v = (axis + 2) % 3;
    m.r = {};
    m.r[axis][axis] = 1;
    m.r[u][v] = -1;
    m.r[v][u] = 1;
    for (int k = 0; k < 3; ++k)
        m.t[k] = centre[k] - (m.r[k][0] * centre[0] + m.r[k][1] * centre[1] + m.r[k][2] * centre[2]);
    return m;
}

// Moves the corners of a closed soup; equal corners stay equal, so the soup stays closed. A
// motion keeps the winding.
inline Soup moved(const Soup& s, const Motion& m) {
    Soup out = s;
    for (Tri& t : out)
        for (Point3& p : t) p = m(p);
    return out;
}

// An n-sided prism around the z axis: radius r, from z0 to z1; caps fanned from their first
// corner.
inline Soup prism(int n, double r, double z0, double z1) {
    std::vector<Point3> lo(n), hi(n);
    for (int k = 0; k < n; ++k) {
        const double a = 2 * std::numbers::pi * k / n;
        lo[k] = {r * std::cos(a), r * std::sin(a), z0};
        hi[k] = {lo[k][0], lo[k][1], z1};
    }
    Soup s;
    for (int k = 0; k < n; ++k) {
        const int l = (k + 1) % n;
        s.push_back({lo[k], lo[l], hi[l]});
        s.push_back({lo[k], hi[l], hi[k]});
    }
    for (int k = 1; k + 1 < n; ++k) {
        s.push_back({lo[0], lo[k + 1], lo[k]});
        s.push_back({hi[0], hi[k], hi[k + 1]});
    }
    return s;
}

inline double det(const Point3& a, const Point3& b, const Point3& c, const Point3& d) {
    const Point3 u{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const Point3 v{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const Point3 w{d[0] - a[0], d[1] - a[1], d[2] - a[2]};
    return u[0] * (v[1] * w[2] - v[2] * w[1]) - u[1] * (v[0] * w[2] - v[2] * w[0]) +
           u[2] * (v[0] * w[1] - v[1] * w[0]);
}

// The tetrahedron over four corners, wound outward whichever way they come.
inline Soup tetrahedron(Point3 a, Point3 b, Point3 c, const Point3& d) {
    if (det(a, b, c, d) > 0) std::swap(b, c);
    return {{a, b, c}, {a, d, b}, {b, d, c}, {a, c, d}};
}

// Random closed soups from a seeded engine whose output the standard fixes; the doubles are made
// from its raw bits, so every platform draws the same shapes.
class Shapes {
public:
    explicit Shapes(std::uint64_t seed) : engine_(seed) {}

    double unit() { return double(engine_() >> 11) * 0x1p-53; }
    double in(double lo, double hi) { return lo + (hi - lo) * unit(); }
    // Some shapes sit on the 1/8 grid, so that faces, edges and corners of two shapes coincide
    // now and then.
    double coordinate(bool grid, double lo, double hi) {
        const double x = in(lo, hi);
        return grid ? std::round(x * 8) / 8 : x;
    }

    Motion rotation() {
        // A unit quaternion from three uniforms.
        const double u1 = unit(), u2 = 2 * std::numbers::pi * unit(),
                     u3 = 2 * std::numbers::pi * unit();
        const double a = std::sqrt(1 - u1), b = std::sqrt(u1);
        const double w = a * std::sin(u2), x = a * std::cos(u2), y = b * std::sin(u3),
                     z = b * std::cos(u3);
        Motion m;
        m.r = {{{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
                {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
                {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)}}};
        return m;
    }

    // One of: an axis-aligned box (often on the grid), a rotated box, a tetrahedron, a rotated
    // 16-sided prism; all within about [-1, 1] on every axis.
    Soup shape() {
        switch (engine_() % 4) {
        case 0: {
            const bool grid = engine_() % 2 == 0;
            Point3 lo, hi;
            for (int k = 0; k < 3; ++k) {
                lo[k] = coordinate(grid, -1, 0);
                hi[k] = std::max(coordinate(grid, 0, 1), lo[k] + 0.125);
            }
            return box(lo, hi);
        }
        case 1: {
            Motion m = rotation();
            for (double& t : m.t) t = in(-0.3, 0.3);
            return moved(box({-in(0.2, 0.6), -in(0.2, 0.6), -in(0.2, 0.6)},
                             {in(0.2, 0.6), in(0.2, 0.6), in(0.2, 0.6)}),
                         m);
        }
        case 2: {
            std::array<Point3, 4> p;
            do {
                for (Point3& c : p)
                    for (double& x : c) x = in(-1, 1);
            } while (std::fabs(det(p[0], p[1], p[2], p[3])) < 0.05);
            return tetrahedron(p[0], p[1], p[2], p[3]);
        }
        default: {
            Motion m = rotation();
            for (double& t : m.t) t = in(-0.3, 0.3);
            const double h = in(0.3, 0.8);
            return moved(prism(16, in(0.2, 0.6), -h, h), m);
        }
        }
    }

private:
    std::mt19937_64 engine_;
};

} // namespace tessik::test::arrangement
