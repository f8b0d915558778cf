// The encroachment grid of the constrained Delaunay refinement: one diametral disc per
// constraint edge, binned into a uniform square grid of at most 64 x 64 cells, so that asking
// whether a candidate Steiner point lies strictly inside some disc tests the discs of one cell
// and the few discs too big to bin.
#pragma once

#include "tessik/geometry/vec.hpp"

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace tessik::geometry::cdt {

using Edge = std::pair<std::uint32_t, std::uint32_t>;

struct EncGrid {
    std::vector<Vec2d> centres;            // edge midpoints, in the edges' ascending order
    std::vector<double> radius_sq;         // squared half lengths
    std::vector<std::uint32_t> cell_start; // nx * ny + 1 offsets into cell_items
    std::vector<std::uint32_t> cell_items; // disc indices grouped by cell, ascending in a cell
    std::vector<std::uint32_t> big;        // discs over more than 32 cells, tested on every query
    Vec2d origin;
    double inv_cell = 0.0;
    std::uint64_t nx = 0;
    std::uint64_t ny = 0;

    // Scratch of the build (disc radii, fill cursors per cell); never read by a query.
    std::vector<double> radius;
    std::vector<std::uint32_t> cursor;

    // Back to the empty grid: no disc and no cell (the buffers keep their room).
    void reset();
};

// The grid of the given (smaller, larger) edges over `points`; no cells when the discs have no
// positive finite extent.
EncGrid build_enc_grid(std::span<const Edge> edges, std::span<const Vec2d> points);
// The same grid built into `grid`, reusing its buffers.
void build_enc_grid_into(EncGrid& grid, std::span<const Edge> edges, std::span<const Vec2d> points);

// x lies strictly inside the diametral circle of some edge. A grid with cells answers from its
// cells; one without (empty or reset) tests every edge, its disc computed on the spot.
bool encroaches(const EncGrid& grid, std::span<const Edge> edges, std::span<const Vec2d> points,
                const Vec2d& x);

} // namespace tessik::geometry::cdt
