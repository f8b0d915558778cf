// The edge cross product of one mesh triangle from its stored positions: its normal scaled by
// twice its area.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "tessik/geometry/mesh.hpp"

namespace tessik::test {

inline std::array<double, 3> face_cross(const geometry::Mesh& m, std::size_t triangle) {
    const auto p = [&](int k) {
        const std::uint32_t i = m.indices[3 * triangle + k];
        return std::array<double, 3>{m.positions[3 * i], m.positions[3 * i + 1],
                                     m.positions[3 * i + 2]};
    };
    const auto a = p(0), b = p(1), c = p(2);
    const std::array<double, 3> u{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const std::array<double, 3> v{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    return {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
}

} // namespace tessik::test
