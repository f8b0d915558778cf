/*
 * Merges vertices that round to the same grid cell and renumbers triangles to match. Both entry
 * points walk the vertices in order, giving each new cell the next number and recording it in a
 * remap table, then pass the triangles through one shared filter. weld_impl builds a whole mesh,
 * while welded_corners returns just the corner numbers and the vertex count. As they share the
 * cell and numbering rules, their numbers agree for the same mesh and tolerance.
 */
#include "mesh/mesh_position_weld.hpp"

#include "math/saturating.hpp"
#include "mesh/closed_room.hpp"
#include "tessik/geometry/detail/grid_keys.hpp"
#include "tessik/geometry/flat_map.hpp"

#include <cmath>
#include <limits>

namespace tessik::geometry::mesh::mesh_position_weld {

namespace {

using Cell = detail::GridKey;

// fmax ignores a NaN tolerance, which then welds on the finest grid.
float scale_of(float tolerance) {
    // The lower bound also covers zero and negative tolerances, keeping the division finite.
    return 1.0f / std::fmax(tolerance, std::numeric_limits<float>::min());
}

// Inlined into the welding loops, where it runs for every vertex.
[[gnu::always_inline]] inline Cell cell_of(const float* p, float scale) {
    // Sharing a cell decides, not distance. At tolerance 0.1, 0.06 and 0.14 both round to 1 and
    // merge, while 0.14 and 0.16 round to 1 and 2 and stay apart.
    return {math::round_to_i64(p[0] * scale), math::round_to_i64(p[1] * scale),
            math::round_to_i64(p[2] * scale)};
}

// keep(a, b, c) for each whole triangle in range whose corners stay apart, as welded numbers.
template <class Keep>
void for_each_kept_triangle(const Mesh& m, const std::vector<std::uint32_t>& remap, Keep&& keep) {
    const std::size_t n = remap.size();
    for (std::size_t t = 0; t + 2 < m.indices.size(); t += 3) {
        const std::uint32_t i0 = m.indices[t], i1 = m.indices[t + 1], i2 = m.indices[t + 2];
        // This check must precede the remap reads, which it keeps in bounds.
        if (i0 >= n || i1 >= n || i2 >= n) continue;
        const std::uint32_t a = remap[i0], b = remap[i1], c = remap[i2];
        // Two corners welded together leave a triangle without area, so it is dropped. Its
        // vertices stay in the output.
        if (a == b || b == c || a == c) continue;
        keep(a, b, c);
    }
}

} // namespace

// The first vertex to reach a cell supplies the position, unchanged. It also supplies the normal
// unless average_normals is set, in which case carried normals are summed per cell and normalised
// at the end.
Mesh weld_impl(const Mesh& m, bool average_normals, float tolerance) {
    if (m.positions.size() < 3) return Mesh::with_capacity(0, 0);
    const std::size_t n = m.vertex_count();
    const bool carried = m.normals_carried();
    const float scale = scale_of(tolerance);

    Mesh out = m.empty_like();

    FlatMap<Cell, std::uint32_t, MultiplyHash> cells;
    cells.reserve(closed_points(m));
    std::vector<std::uint32_t> remap(n);
    std::vector<double> sums;
    if (average_normals) sums.reserve(3 * n);
    out.positions.reserve(3 * n);
    if (carried && !average_normals) out.normals.reserve(3 * n);

    for (std::size_t i = 0; i < n; ++i) {
        const float* p = &m.positions[3 * i];
        bool inserted = false;
        std::uint32_t& slot = cells.find_or_insert(cell_of(p, scale), inserted);
        // Read before the position is appended, so the count of kept vertices is the new vertex's
        // own number.
        if (inserted) slot = static_cast<std::uint32_t>(out.positions.size() / 3);
        const std::uint32_t w = slot;
        remap[i] = w;
        const float* normal = carried ? &m.normals[3 * i] : nullptr;
        if (inserted) {
            out.positions.insert(out.positions.end(), p, p + 3);
            if (carried && !average_normals)
                out.normals.insert(out.normals.end(), normal, normal + 3);
            if (average_normals)
                for (std::size_t a = 0; a < 3; ++a) sums.push_back(carried ? normal[a] : 0.0);
        } else if (average_normals && carried) {
            // Later vertices of a cell add only their normal; their positions are discarded.
            for (std::size_t a = 0; a < 3; ++a) sums[3 * std::size_t(w) + a] += normal[a];
        }
    }

    if (average_normals && carried) {
        const std::size_t kept = out.positions.size() / 3;
        out.normals.resize(3 * kept);
        for (std::size_t v = 0; v < kept; ++v) {
            const double* s = &sums[3 * v];
            const double l2 = s[0] * s[0] + s[1] * s[1] + s[2] * s[2];
            // Opposed normals such as (0,0,1) and (0,0,-1) cancel to a length that cannot be
            // divided by. Those sums, and NaN ones, take +Z instead.
            if (l2 > 1e-24) {
                const double l = std::sqrt(l2);
                for (std::size_t a = 0; a < 3; ++a)
                    out.normals[3 * v + a] = static_cast<float>(s[a] / l);
            } else {
                out.normals[3 * v] = 0.0f;
                out.normals[3 * v + 1] = 0.0f;
                out.normals[3 * v + 2] = 1.0f;
            }
        }
    }

    out.indices.reserve(m.indices.size());
    // Runs after the vertex loop because a triangle may refer to vertices anywhere in the buffer.
    for_each_kept_triangle(m, remap, [&](std::uint32_t a, std::uint32_t b, std::uint32_t c) {
        out.add_triangle(a, b, c);
    });
    return out;
}

// Returns three welded numbers per kept triangle. The count put in vertices covers every occupied
// cell, including those no kept triangle uses, and is 0 for a mesh without vertices.
std::vector<std::uint32_t> welded_corners(const Mesh& m, float tolerance, std::size_t& vertices) {
    vertices = 0;
    std::vector<std::uint32_t> corners;
    if (m.positions.size() < 3) return corners;
    const std::size_t n = m.vertex_count();
    const float scale = scale_of(tolerance);
    // Numbered by first use, as the weld numbers the vertices it keeps; only looked up.
    FlatMap<Cell, std::uint32_t, MultiplyHash> cells;
    cells.reserve(closed_points(m));
    std::vector<std::uint32_t> remap(n);
    for (std::size_t i = 0; i < n; ++i) {
        bool inserted = false;
        std::uint32_t& slot = cells.find_or_insert(cell_of(&m.positions[3 * i], scale), inserted);
        // The count before the increment is the new cell's number, so numbers run from 0 without
        // gaps.
        if (inserted) slot = static_cast<std::uint32_t>(vertices++);
        remap[i] = slot;
    }
    corners.reserve(m.indices.size());
    for_each_kept_triangle(m, remap, [&](std::uint32_t a, std::uint32_t b, std::uint32_t c) {
        corners.push_back(a);
        corners.push_back(b);
        corners.push_back(c);
    });
    return corners;
}

} // namespace tessik::geometry::mesh::mesh_position_weld
