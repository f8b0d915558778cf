/*
 * Lowers a mesh's triangle count by merging vertices on a grid. `cluster_to_ratio` works out a
 * target and calls `cluster_once` with growing cells, keeping the smallest result until the target
 * is met, a pass leaves nothing, or the passes run out.
 */
#include "simplify/cluster.hpp"

#include "math/saturating.hpp"
#include "tessik/geometry/detail/grid_keys.hpp"
#include "tessik/geometry/flat_map.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessik::geometry::simplify::cluster {

namespace {

using Cell = detail::GridKey;

constexpr std::uint32_t UNSET = std::numeric_limits<std::uint32_t>::max();

// Returns a plain copy when the cell is zero, negative, NaN or infinite.
Mesh cluster_once(const Mesh& m, float cell) {
    if (m.positions.size() < 3 || !(cell > 0.0f) || !std::isfinite(cell)) return m;
    const double inverse = 1.0 / double(cell);
    const std::size_t n = m.vertex_count();

    FlatMap<Cell, std::uint32_t> cells;
    cells.reserve(n);
    std::vector<std::uint32_t> representative(n);
    for (std::size_t v = 0; v < n; ++v) {
        const float* p = &m.positions[3 * v];
        // Floor keeps the cells around zero as wide as the rest: with cell 0.5, -0.1 falls in cell
        // -1 and 0.1 in cell 0.
        const Cell key = {math::floor_to_i64(double(p[0]) * inverse),
                          math::floor_to_i64(double(p[1]) * inverse),
                          math::floor_to_i64(double(p[2]) * inverse)};
        bool inserted = false;
        std::uint32_t& first = cells.find_or_insert(key, inserted);
        // The lowest-numbered vertex stands for its cell at its own position, so no new positions
        // arise.
        if (inserted) first = static_cast<std::uint32_t>(v);
        representative[v] = first;
    }

    Mesh out = m.empty_like();
    std::vector<std::uint32_t> renumber(n, UNSET);
    for (std::size_t t = 0; t + 2 < m.indices.size(); t += 3) {
        const std::uint32_t i0 = m.indices[t], i1 = m.indices[t + 1], i2 = m.indices[t + 2];
        if (i0 >= n || i1 >= n || i2 >= n) continue;
        const std::uint32_t r[3] = {representative[i0], representative[i1], representative[i2]};
        // Two corners in one cell leave a triangle without area.
        if (r[0] == r[1] || r[1] == r[2] || r[0] == r[2]) continue;
        for (std::uint32_t rep : r) {
            // A vertex is written at its first use, so cells without a surviving triangle add
            // none.
            if (renumber[rep] == UNSET) {
                renumber[rep] = static_cast<std::uint32_t>(out.positions.size() / 3);
                const float* p = &m.positions[3 * std::size_t(rep)];
                out.positions.insert(out.positions.end(), p, p + 3);
            }
            out.indices.push_back(renumber[rep]);
        }
    }
    return out;
}

} // namespace

ClusterResult cluster_to_ratio(const Mesh& mesh, std::uint32_t min_triangles, float ratio) {
    if (mesh.indices.size() < 3) return {mesh, 0};
    const std::size_t n = mesh.triangle_count();
    const std::uint64_t target = std::max<std::uint64_t>(
        {min_triangles, 1, math::ceil_to_u64(double(ratio) * double(n))});
    if (n <= target) return {mesh, 0};

    const auto [lo, hi] = mesh.bounds();
    const float dx = hi[0] - lo[0], dy = hi[1] - lo[1], dz = hi[2] - lo[2];
    const float d2 = dx * dx + dy * dy + dz * dz;
    const float d = std::sqrt(d2);
    if (!(d2 > 0.0f) || !std::isfinite(d)) return {mesh, 0};

    float cell = d * 0.0025f;
    std::optional<Mesh> best;
    for (std::uint32_t pass = 1; pass <= 10; ++pass) {
        // Every pass starts from the input mesh, so displacements do not add up from pass to pass.
        Mesh candidate = cluster_once(mesh, cell);
        // The grid has swallowed every triangle: fall back to the previous best, or to the input
        // with 0 passes if this is the first.
        if (candidate.triangle_count() == 0) return {best ? std::move(*best) : mesh, pass - 1};
        // A coarser grid also shifts the cell borders, so fewer triangles are not guaranteed.
        if (!best || candidate.triangle_count() < best->triangle_count())
            best = std::move(candidate);
        if (best->triangle_count() <= target) return {std::move(*best), pass};
        cell *= 1.6f;
    }
    // `best` is set here, since the first pass either fills it or returns.
    return {std::move(*best), 10};
}

} // namespace tessik::geometry::simplify::cluster
