// Small meshes and vector helpers shared by the tests of the void judges, frames and snapping.
#pragma once

#include <array>
#include <cmath>
#include <numbers>

#include "tessik/geometry/mesh.hpp"
#include "tessik/geometry/router/voids/cutters.hpp"

namespace tessik::test::voids {

using geometry::Mesh;
using geometry::router::voids::Vec3;

inline constexpr double DEG = std::numbers::pi / 180.0;

inline double dot(const Vec3& a, const Vec3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

inline Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

inline Vec3 rotated_z(const Vec3& v, double degrees) {
    const double c = std::cos(degrees * DEG), s = std::sin(degrees * DEG);
    return {c * v[0] - s * v[1], s * v[0] + c * v[1], v[2]};
}

// Every position turned about the z axis (f32 rounding of the turned values).
inline Mesh rotated_about_z(Mesh m, double degrees) {
    for (std::size_t i = 0; i + 2 < m.positions.size(); i += 3) {
        const Vec3 p = rotated_z({m.positions[i], m.positions[i + 1], m.positions[i + 2]}, degrees);
        m.positions[i] = float(p[0]);
        m.positions[i + 1] = float(p[1]);
    }
    return m;
}

// Appends a triangle with three vertices of its own.
inline void add_triangle(Mesh& m, std::array<float, 3> a, std::array<float, 3> b,
                         std::array<float, 3> c) {
    const auto base = static_cast<std::uint32_t>(m.vertex_count());
    for (const auto& p : {a, b, c}) m.positions.insert(m.positions.end(), p.begin(), p.end());
    m.indices.insert(m.indices.end(), {base, base + 1, base + 2});
}

} // namespace tessik::test::voids
