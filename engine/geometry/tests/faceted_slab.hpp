// A faceted slab as exported B-reps have them: its top and bottom faces are fans of long thin
// triangles from one outline corner, its sides strips of quads. Shared by the tests and the
// benchmarks of cutting many openings.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "tessik/geometry/mesh.hpp"

namespace tessik::test {

// The slab [0, length] x [0, width] x [0, thickness], closed and wound outwards. Its outline
// carries `per_side` points on each side; with `uneven` they step by (i + (i % 3) / 4) /
// per_side of the side (whole sixteenths of it), else evenly.
inline geometry::Mesh faceted_slab(float length, float width, float thickness, int per_side,
                                   bool uneven) {
    std::vector<std::pair<float, float>> outline;
    const auto side = [&](float x0, float y0, float x1, float y1) {
        for (int i = 0; i < per_side; ++i) {
            const float t = uneven ? float(16 * i + 4 * (i % 3)) / float(16 * per_side)
                                   : float(i) / float(per_side);
            outline.emplace_back(x0 + (x1 - x0) * t, y0 + (y1 - y0) * t);
        }
    };
    side(0, 0, length, 0);
    side(length, 0, length, width);
    side(length, width, 0, width);
    side(0, width, 0, 0);
    const auto n = std::uint32_t(outline.size());
    geometry::Mesh m;
    for (const float z : {0.0f, thickness})
        for (const auto& [x, y] : outline) {
            m.positions.insert(m.positions.end(), {x, y, z});
            m.normals.insert(m.normals.end(), {0.0f, 0.0f, 0.0f});
        }
    for (std::uint32_t i = 1; i + 1 < n; ++i) {
        // The outline runs counter-clockwise seen from +z.
        m.indices.insert(m.indices.end(), {n, n + i, n + i + 1});
        m.indices.insert(m.indices.end(), {0, i + 1, i});
    }
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t j = (i + 1) % n;
        m.indices.insert(m.indices.end(), {i, j, n + j, i, n + j, n + i});
    }
    return m;
}

} // namespace tessik::test
