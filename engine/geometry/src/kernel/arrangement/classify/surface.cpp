#include "tessik/geometry/kernel/arrangement/classify/surface.hpp"

#include <cmath>

#include "tessik/geometry/kernel/adaptive.hpp"
#include "tessik/geometry/kernel/coincident.hpp"
#include "tessik/geometry/kernel/predicates.hpp"

namespace tessik::geometry::kernel::arrangement::classify::surface {

namespace {

Point3 sub(const Point3& a, const Point3& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
double dot(const Point3& a, const Point3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

Point3 normal_of(const Tri& t) {
    const Point3 u = sub(t[1], t[0]), v = sub(t[2], t[0]);
    return {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
}

// The axis of the largest |component|, the lower axis on ties.
std::uint8_t dominant_axis(const Point3& n) {
    std::uint8_t axis = 0;
    for (std::uint8_t k = 1; k < 3; ++k)
        if (std::fabs(n[k]) > std::fabs(n[axis])) axis = k;
    return axis;
}

Sign orient2d(const Point3& a, const Point3& b, const Point3& c, std::uint8_t axis) {
    return predicates::orient2d(a, b, c, axis);
}

} // namespace

std::optional<Point3> on_surface_tri(const Point3& p, const Tri& t) {
    if (sign_of(adaptive::orient3d(t[0], t[1], t[2], p)) != Sign::Zero) return std::nullopt;
    const Point3 n = normal_of(t);
    const std::uint8_t axis = dominant_axis(n);
    const Sign o = orient2d(t[0], t[1], t[2], axis);
    if (o == Sign::Zero) return std::nullopt;
    const Sign outside = flip(o);
    for (int i = 0; i < 3; ++i)
        if (orient2d(t[i], t[(i + 1) % 3], p, axis) == outside) return std::nullopt;
    return n;
}

std::optional<Point3> on_surface_normal(const Point3& p, const Point3& r,
                                        std::span<const Tri> triangles) {
    for (const Tri& t : triangles) {
        const auto n = on_surface_tri(p, t);
        if (n && coincident::coincident_planes(*n, r)) return n;
    }
    return std::nullopt;
}

double band2(const Point3& n, const NearBand& s) {
    const double w =
        0x1p-22 * ((std::fabs(n[0]) * s.x + std::fabs(n[1]) * s.y) + std::fabs(n[2]) * s.z);
    const double floor = 0x1p-26 * dot(n, n);
    if (std::isnan(floor)) return w * w;
    return std::fmax(w * w, floor);
}

std::optional<Point3> near_plane_normal(const Point3& p, const Tri& t, const NearBand& s) {
    const Point3 n = normal_of(t);
    const double nn = dot(n, n);
    if (!(nn > 0.0) || !std::isfinite(nn)) return std::nullopt;
    const double l = dot(n, sub(p, t[0]));
    if (l * l <= band2(n, s)) return n;
    return std::nullopt;
}

bool whole_cell_band(const std::array<Point3, 3>& corners, const Tri& t, const Point3& n,
                     const NearBand& s) {
    const double band = band2(n, s);
    for (const Point3& c : corners) {
        const double l = dot(n, sub(c, t[0]));
        if (!(l * l <= band)) return false;
    }
    return true;
}

} // namespace tessik::geometry::kernel::arrangement::classify::surface
