// f64 vector arithmetic on the voids' `Vec3` (std::array<double, 3>), shared by the judges,
// frames and sweeps of this module.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>

#include "tessik/geometry/mesh.hpp"
#include "tessik/geometry/router/voids/cutters.hpp"

namespace tessik::geometry::router::voids::vec3 {

constexpr Vec3 sub(const Vec3& a, const Vec3& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
constexpr Vec3 add(const Vec3& a, const Vec3& b) {
    return {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
}
constexpr Vec3 scale(const Vec3& a, double s) {
    return {a[0] * s, a[1] * s, a[2] * s};
}
// a + s d
constexpr Vec3 axpy(const Vec3& a, double s, const Vec3& d) {
    return {a[0] + s * d[0], a[1] + s * d[1], a[2] + s * d[2]};
}
constexpr double dot(const Vec3& a, const Vec3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
constexpr Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline double norm(const Vec3& a) {
    return std::sqrt(dot(a, a));
}
// v / |v|, or none when |v| is at most `degenerate` (or not a number).
inline std::optional<Vec3> normalised(const Vec3& v, double degenerate = 1e-12) {
    const double len = norm(v);
    if (!(len > degenerate)) return std::nullopt;
    return scale(v, 1.0 / len);
}
constexpr Vec3 neg(const Vec3& a) {
    return {-a[0], -a[1], -a[2]};
}
// The largest absolute component (NaN components never count).
inline double largest_abs(const Vec3& a) {
    double m = 0.0;
    for (double c : a)
        if (std::fabs(c) > m) m = std::fabs(c);
    return m;
}

// Vertex i of a mesh, widened from its stored f32 position (origin not added). The caller checks
// i against the vertex count.
inline Vec3 vertex(const Mesh& mesh, std::uint32_t i) {
    const float* p = mesh.positions.data() + 3 * std::size_t(i);
    return {double(p[0]), double(p[1]), double(p[2])};
}

} // namespace tessik::geometry::router::voids::vec3
