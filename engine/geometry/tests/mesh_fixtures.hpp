// Small hand-built meshes shared by the mesh utility tests.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "kernel/soup.hpp"
#include "tessik/geometry/mesh.hpp"

namespace tessik::test {

using geometry::Mesh;

inline Mesh mesh_of(std::vector<std::array<float, 3>> points, std::vector<std::uint32_t> indices) {
    Mesh m;
    for (const auto& p : points) m.positions.insert(m.positions.end(), p.begin(), p.end());
    m.indices = std::move(indices);
    return m;
}

// The unit tetrahedron with outward triangles (0,2,1), (0,1,3), (0,3,2), (1,2,3).
inline Mesh unit_tetrahedron() {
    return mesh_of({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3});
}

inline void reverse_triangle(Mesh& m, std::size_t t) {
    std::swap(m.indices[3 * t + 1], m.indices[3 * t + 2]);
}

inline void reverse_all(Mesh& m) {
    for (std::size_t t = 0; t < m.indices.size() / 3; ++t) reverse_triangle(m, t);
}

// Appends an axis-aligned box [lo, hi] of 12 triangles wound outward (inward when asked).
inline void add_box(Mesh& m, std::array<float, 3> lo, std::array<float, 3> hi,
                    bool inward = false) {
    const auto base = static_cast<std::uint32_t>(m.vertex_count());
    for (int i = 0; i < 8; ++i) {
        m.positions.push_back(i & 1 ? hi[0] : lo[0]);
        m.positions.push_back(i & 2 ? hi[1] : lo[1]);
        m.positions.push_back(i & 4 ? hi[2] : lo[2]);
    }
    // Corner i has x from bit 0, y from bit 1, z from bit 2; each quad is counter-clockwise seen
    // from outside.
    static constexpr std::uint32_t QUADS[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                                  {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& q : QUADS) {
        const std::uint32_t tris[2][3] = {{q[0], q[1], q[2]}, {q[0], q[2], q[3]}};
        for (const auto& t : tris) {
            m.indices.push_back(base + t[0]);
            m.indices.push_back(base + (inward ? t[2] : t[1]));
            m.indices.push_back(base + (inward ? t[1] : t[2]));
        }
    }
}

inline Mesh box(std::array<float, 3> lo, std::array<float, 3> hi, bool inward = false) {
    Mesh m;
    add_box(m, lo, hi, inward);
    return m;
}

// The mesh's whole index triples as f64 triangles about its origin.
inline geometry::kernel::Soup soup_of(const Mesh& m) {
    geometry::kernel::Soup soup;
    const auto corner = [&](std::uint32_t i) {
        return geometry::kernel::Point3{m.positions[3 * i] + m.origin[0],
                                        m.positions[3 * i + 1] + m.origin[1],
                                        m.positions[3 * i + 2] + m.origin[2]};
    };
    for (std::size_t t = 0; t + 2 < m.indices.size(); t += 3)
        soup.push_back({corner(m.indices[t]), corner(m.indices[t + 1]), corner(m.indices[t + 2])});
    return soup;
}

inline geometry::kernel::Soup box_soup(std::array<float, 3> lo, std::array<float, 3> hi,
                                       bool inward = false) {
    return soup_of(box(lo, hi, inward));
}

} // namespace tessik::test
