/*
 * Decides whether a point is inside a surface by counting crossings along three axis rays.
 * `intersect` classifies each ray and triangle pair, and `point_enclosed` drops a ray at its first
 * ambiguous hit and lets the remaining rays vote by parity.
 */
#include "simplify/ray_parity.hpp"

#include <cmath>

namespace tessik::geometry::simplify::ray_parity {

namespace {

Point3 sub(const Point3& a, const Point3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Point3 cross(const Point3& a, const Point3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dot(const Point3& a, const Point3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

enum class Hit { None, Crossing, Ambiguous };

// Moller-Trumbore; hits within the tolerances of the triangle's border or of the ray's start are
// ambiguous.
Hit intersect(const Point3& origin, const Point3& d, const Triangle3& tri, double eps) {
    const Point3 e1 = sub(tri[1], tri[0]), e2 = sub(tri[2], tri[0]);
    const Point3 p = cross(d, e2);
    const double det = dot(e1, p);
    // The ray is parallel to the triangle's plane or the triangle has almost no area; dividing by
    // `det` would be meaningless.
    if (std::fabs(det) < 1e-16) return Hit::None;
    const double inv = 1.0 / det;
    const Point3 t_vec = sub(origin, tri[0]);
    const double u = dot(t_vec, p) * inv;
    if (u < -1e-9 || u > 1.000000001) return Hit::None;
    const Point3 q = cross(t_vec, e1);
    const double v = dot(d, q) * inv;
    if (v < -1e-9 || u + v > 1.000000001) return Hit::None;
    const double t = dot(e2, q) * inv;
    if (t <= -eps) return Hit::None;
    // A hit on an edge shared by two triangles could be counted twice and flip the parity, so it
    // is reported apart from a clear crossing.
    if (t < eps || u < 1e-9 || v < 1e-9 || u + v > 0.999999999) return Hit::Ambiguous;
    return Hit::Crossing;
}

} // namespace

bool point_enclosed(const Point3& point, std::span<const Triangle3> triangles, double scale) {
    if (triangles.empty()) return false;
    const double eps = 1e-9 * scale;
    int valid = 0, odd = 0;
    for (int j = 0; j < 3; ++j) {
        // The nudge differs per ray and per axis: with scale 10 the first origin moves by 1e-6,
        // 1.3e-6 and 1.7e-6, the second by twice that.
        const double o = (j + 1) * 1e-7 * scale;
        const Point3 origin = {point[0] + o * 1.0, point[1] + o * 1.3, point[2] + o * 1.7};
        Point3 d = {0, 0, 0};
        d[std::size_t(j)] = 1.0;
        bool discarded = false;
        std::size_t crossings = 0;
        for (const Triangle3& tri : triangles) {
            const Hit h = intersect(origin, d, tri, eps);
            if (h == Hit::Ambiguous) {
                discarded = true;
                break;
            }
            crossings += h == Hit::Crossing ? 1 : 0;
        }
        if (discarded) continue;
        ++valid;
        odd += crossings % 2 == 1 ? 1 : 0;
    }
    // `odd` counts undiscarded rays only, so two discarded rays give false, whatever the third
    // says.
    return valid >= 2 && odd >= 2;
}

} // namespace tessik::geometry::simplify::ray_parity
