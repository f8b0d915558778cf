/*
 * Replaces a mesh by the box of its positions. The bounds give two opposite corners, a table holds
 * the corners, normal and triangles of each face, and a loop appends them to a mesh started from
 * `empty_like`.
 */
#include "simplify/boxify.hpp"

namespace tessik::geometry::simplify::boxify {

Mesh box_from_positions_aabb(const Mesh& mesh) {
    if (mesh.positions.empty()) return mesh;
    // Fewer than three values give the inverted start box, as `bounds` does.
    const auto [lo, hi] = mesh.bounds();
    const float x0 = lo[0], y0 = lo[1], z0 = lo[2], x1 = hi[0], y1 = hi[1], z1 = hi[2];

    Mesh box = mesh.empty_like();
    box.positions.reserve(72);
    box.normals.reserve(72);
    box.indices.reserve(36);

    struct Face {
        float corners[4][3];
        float normal[3];
        std::uint32_t triangles[6];
    };
    // A corner loop that runs clockwise seen from outside is reversed by the order 0, 2, 1, 0, 3,
    // 2. The first face, for example, runs counter-clockwise seen from +z while its normal is -z.
    const Face faces[6] = {
        {{{x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0}}, {0, 0, -1}, {0, 2, 1, 0, 3, 2}},
        {{{x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}}, {0, 0, 1}, {0, 1, 2, 0, 2, 3}},
        {{{x0, y0, z0}, {x1, y0, z0}, {x1, y0, z1}, {x0, y0, z1}}, {0, -1, 0}, {0, 1, 2, 0, 2, 3}},
        {{{x0, y1, z0}, {x1, y1, z0}, {x1, y1, z1}, {x0, y1, z1}}, {0, 1, 0}, {0, 2, 1, 0, 3, 2}},
        {{{x0, y0, z0}, {x0, y1, z0}, {x0, y1, z1}, {x0, y0, z1}}, {-1, 0, 0}, {0, 2, 1, 0, 3, 2}},
        {{{x1, y0, z0}, {x1, y1, z0}, {x1, y1, z1}, {x1, y0, z1}}, {1, 0, 0}, {0, 1, 2, 0, 2, 3}},
    };
    for (std::uint32_t f = 0; f < 6; ++f) {
        for (const auto& c : faces[f].corners) {
            box.positions.insert(box.positions.end(), c, c + 3);
            box.normals.insert(box.normals.end(), faces[f].normal, faces[f].normal + 3);
        }
        // Each face owns four vertices, so corner 3 of face 2 is vertex 11.
        for (std::uint32_t i : faces[f].triangles) box.indices.push_back(4 * f + i);
    }
    return box;
}

} // namespace tessik::geometry::simplify::boxify
