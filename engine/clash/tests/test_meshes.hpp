#pragma once
// Small meshes for the clash tests: boxes (optionally turned), prisms, hollow shells, and the
// flat arrays a session ingests.

#include <tessik/clash/session.hpp>
#include <tessik/clash/tri_mesh.hpp>

#include <cmath>
#include <cstdint>
#include <vector>

namespace tessik::clash::test {

struct Mesh {
    std::vector<double> positions;
    std::vector<std::uint32_t> indices;

    TriMesh tri_mesh() const { return TriMesh(positions, indices); }
    Aabb box() const {
        Aabb b{{1e300, 1e300, 1e300}, {-1e300, -1e300, -1e300}};
        for (std::size_t k = 0; k + 2 < positions.size(); k += 3)
            for (int a = 0; a < 3; ++a) {
                b.min[a] = std::fmin(b.min[a], positions[k + std::size_t(a)]);
                b.max[a] = std::fmax(b.max[a], positions[k + std::size_t(a)]);
            }
        return b;
    }
    void append(const Mesh& m) {
        const auto base = std::uint32_t(positions.size() / 3);
        positions.insert(positions.end(), m.positions.begin(), m.positions.end());
        for (auto i : m.indices) indices.push_back(base + i);
    }
};

// Twelve outward triangles of the box lo..hi; `inward` reverses them (the wall of a cavity).
inline Mesh box_mesh(Vec3 lo, Vec3 hi, bool inward = false) {
    Mesh m;
    for (int k = 0; k < 8; ++k) {
        m.positions.push_back(k & 1 ? hi[0] : lo[0]);
        m.positions.push_back(k & 2 ? hi[1] : lo[1]);
        m.positions.push_back(k & 4 ? hi[2] : lo[2]);
    }
    // Corners by bits (x, y, z); each face as two triangles wound outward.
    const std::uint32_t faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                       {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& f : faces) {
        if (inward)
            m.indices.insert(m.indices.end(), {f[0], f[2], f[1], f[0], f[3], f[2]});
        else
            m.indices.insert(m.indices.end(), {f[0], f[1], f[2], f[0], f[2], f[3]});
    }
    return m;
}

// Turns every vertex about the axis through `centre` by `angle` radians (Rodrigues).
inline Mesh turned(Mesh m, Vec3 axis, double angle, Vec3 centre) {
    const double n = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    for (auto& a : axis) a /= n;
    const double c = std::cos(angle), s = std::sin(angle);
    for (std::size_t k = 0; k < m.positions.size(); k += 3) {
        const Vec3 p{m.positions[k] - centre[0], m.positions[k + 1] - centre[1],
                     m.positions[k + 2] - centre[2]};
        const double d = axis[0] * p[0] + axis[1] * p[1] + axis[2] * p[2];
        const Vec3 x{axis[1] * p[2] - axis[2] * p[1], axis[2] * p[0] - axis[0] * p[2],
                     axis[0] * p[1] - axis[1] * p[0]};
        for (int a = 0; a < 3; ++a)
            m.positions[k + std::size_t(a)] =
                centre[a] + p[a] * c + x[a] * s + axis[a] * d * (1 - c);
    }
    return m;
}

// A closed triangular prism along z over the triangle (0,0), (1,0), (0,1).
inline Mesh prism_mesh(double h) {
    Mesh m;
    m.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, h, 1, 0, h, 0, 1, h};
    m.indices = {0, 2, 1, 3, 4, 5, 0, 1, 4, 0, 4, 3, 1, 2, 5, 1, 5, 4, 2, 0, 3, 2, 3, 5};
    return m;
}

// A box with a box-shaped cavity.
inline Mesh hollow_shell(Vec3 lo, Vec3 hi, Vec3 cavity_lo, Vec3 cavity_hi) {
    Mesh m = box_mesh(lo, hi);
    m.append(box_mesh(cavity_lo, cavity_hi, true));
    return m;
}

// The flat arrays of a session's ingest, bounds from each mesh's vertices.
struct Ingest {
    std::vector<float> positions;
    std::vector<std::uint32_t> vertex_ranges;
    std::vector<std::uint32_t> indices;
    std::vector<std::uint32_t> index_ranges;
    std::vector<float> bounds;

    void add(const Mesh& m) {
        vertex_ranges.push_back(std::uint32_t(positions.size()));
        vertex_ranges.push_back(std::uint32_t(m.positions.size()));
        for (double x : m.positions) positions.push_back(float(x));
        index_ranges.push_back(std::uint32_t(indices.size()));
        index_ranges.push_back(std::uint32_t(m.indices.size()));
        indices.insert(indices.end(), m.indices.begin(), m.indices.end());
        const Aabb b = m.box();
        for (int a = 0; a < 3; ++a) bounds.push_back(float(b.min[a]));
        for (int a = 0; a < 3; ++a) bounds.push_back(float(b.max[a]));
    }
    void into(ClashSession& s) const {
        s.ingest(positions, vertex_ranges, indices, index_ranges, bounds);
    }
};

} // namespace tessik::clash::test
