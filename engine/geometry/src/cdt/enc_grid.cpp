/*
 * Bins the diametral discs of edges into a uniform grid, then answers whether a point falls inside
 * one by testing few of them. The build first computes each disc and the box around them all, then
 * lays the cells over that box and files disc indices with a counting sort. A disc that spans too
 * many cells goes to a separate list instead. The query tests that list, then the one cell holding
 * the point. With no cells it recomputes the discs from the edges, so it needs the same edges and
 * points as the build.
 */
#include "cdt/enc_grid.hpp"

#include "math/saturating.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessik::geometry::cdt {
namespace {

// Shrinks the squared radius by about one part in 10^12, so a point on the circle, such as an
// endpoint of the edge, does not count as inside despite rounding.
constexpr double STRICT = 0.999999999999;
constexpr std::uint64_t MAX_CELLS_PER_AXIS = 64;
constexpr std::uint64_t BIG_DISC_CELLS = 32;

bool inside_disc(const Vec2d& centre, double radius_sq, const Vec2d& x) {
    const double dx = x.x - centre.x, dy = x.y - centre.y;
    return radius_sq * STRICT > dx * dx + dy * dy;
}

// floor((w - origin) * inv_cell), clamped into 0 .. g - 1 (NaN to 0).
std::uint64_t cell_coord(double w, double origin, double inv_cell, std::uint64_t g) {
    const double f = std::floor((w - origin) * inv_cell);
    if (!(f >= 0.0)) return 0;
    // Tested before the cast, since converting a double beyond the integer's range is undefined. A
    // disc touching the far end of the box gives f == g and belongs in the last cell.
    if (f >= static_cast<double>(g)) return g - 1;
    return static_cast<std::uint64_t>(f);
}

} // namespace

void EncGrid::reset() {
    centres.clear();
    radius_sq.clear();
    cell_start.clear();
    cell_items.clear();
    big.clear();
    origin = {};
    inv_cell = 0.0;
    nx = ny = 0;
}

EncGrid build_enc_grid(std::span<const Edge> edges, std::span<const Vec2d> points) {
    EncGrid grid;
    build_enc_grid_into(grid, edges, points);
    return grid;
}

void build_enc_grid_into(EncGrid& grid, std::span<const Edge> edges,
                         std::span<const Vec2d> points) {
    grid.reset();
    const std::size_t m = edges.size();
    grid.centres.reserve(m);
    grid.radius_sq.reserve(m);
    std::vector<double>& radius = grid.radius;
    radius.clear();
    radius.reserve(m);
    constexpr double HUGE_VALUE = std::numeric_limits<double>::max();
    double lo_x = HUGE_VALUE, lo_y = HUGE_VALUE, hi_x = -HUGE_VALUE, hi_y = -HUGE_VALUE;
    for (const auto& [a, b] : edges) {
        const Vec2d pa = points[a], pb = points[b];
        const Vec2d c{(pa.x + pb.x) * 0.5, (pa.y + pb.y) * 0.5};
        const double dx = pa.x - pb.x, dy = pa.y - pb.y;
        // Half the edge is the radius, hence a quarter of the squared length: (0,0) to (6,8) gives
        // 100 * 0.25 = 25, so r = 5.
        const double r2 = (dx * dx + dy * dy) * 0.25;
        const double r = std::sqrt(r2);
        grid.centres.push_back(c);
        grid.radius_sq.push_back(r2);
        radius.push_back(r);
        // fmin and fmax ignore a NaN operand.
        lo_x = std::fmin(lo_x, c.x - r);
        lo_y = std::fmin(lo_y, c.y - r);
        hi_x = std::fmax(hi_x, c.x + r);
        hi_y = std::fmax(hi_y, c.y + r);
    }
    const double extent = std::max(hi_x - lo_x, hi_y - lo_y);
    // With no edges the extent is still negative and the build stops here. nx stays 0, which sends
    // queries to the scan over the edges.
    if (!(extent > 0.0) || !std::isfinite(extent)) return;

    // About one cell per edge: 10 edges give a 4 x 4 grid, and beyond 4096 edges the side stays at
    // 64.
    std::uint64_t g = math::ceil_to_u64(std::sqrt(static_cast<double>(m)));
    g = std::clamp<std::uint64_t>(g, 1, MAX_CELLS_PER_AXIS);
    grid.nx = grid.ny = g;
    grid.origin = {lo_x, lo_y};
    grid.inv_cell = 1.0 / (extent / static_cast<double>(g));

    struct Span {
        std::uint64_t x0, x1, y0, y1;
    };
    const auto span_of = [&](std::size_t i) {
        const Vec2d c = grid.centres[i];
        const double r = radius[i];
        return Span{cell_coord(c.x - r, lo_x, grid.inv_cell, g),
                    cell_coord(c.x + r, lo_x, grid.inv_cell, g),
                    cell_coord(c.y - r, lo_y, grid.inv_cell, g),
                    cell_coord(c.y + r, lo_y, grid.inv_cell, g)};
    };
    const auto is_big = [](const Span& s) {
        // Both ends of a span are inclusive: 6 x 5 = 30 cells are binned, 6 x 6 = 36 make the disc
        // big.
        return (s.x1 - s.x0 + 1) * (s.y1 - s.y0 + 1) > BIG_DISC_CELLS;
    };
    // Counts go one slot to the right, so the running sum leaves each cell's start in its own
    // slot: counts 2, 0, 3 are stored as 0, 2, 0, 3 and become 0, 2, 2, 5.
    grid.cell_start.assign(g * g + 1, 0);
    for (std::size_t i = 0; i < m; ++i) {
        const Span s = span_of(i);
        if (is_big(s)) continue;
        for (std::uint64_t y = s.y0; y <= s.y1; ++y)
            for (std::uint64_t x = s.x0; x <= s.x1; ++x) ++grid.cell_start[y * g + x + 1];
    }
    for (std::size_t c = 1; c < grid.cell_start.size(); ++c)
        grid.cell_start[c] += grid.cell_start[c - 1];
    grid.cell_items.assign(grid.cell_start.back(), 0);
    std::vector<std::uint32_t>& cursor = grid.cursor;
    cursor.assign(grid.cell_start.begin(), grid.cell_start.end() - 1);
    // This pass must skip the same discs and visit the same cells as the counting pass, or the
    // cursors would run into the next cell's items.
    for (std::size_t i = 0; i < m; ++i) {
        const Span s = span_of(i);
        if (is_big(s)) {
            grid.big.push_back(static_cast<std::uint32_t>(i));
            continue;
        }
        for (std::uint64_t y = s.y0; y <= s.y1; ++y)
            for (std::uint64_t x = s.x0; x <= s.x1; ++x)
                grid.cell_items[cursor[y * g + x]++] = static_cast<std::uint32_t>(i);
    }
}

bool encroaches(const EncGrid& grid, std::span<const Edge> edges, std::span<const Vec2d> points,
                const Vec2d& x) {
    if (grid.nx == 0 || grid.ny == 0) {
        for (const auto& [a, b] : edges) {
            const Vec2d pa = points[a], pb = points[b];
            const Vec2d c{(pa.x + pb.x) * 0.5, (pa.y + pb.y) * 0.5};
            const double dx = pa.x - pb.x, dy = pa.y - pb.y;
            if (inside_disc(c, (dx * dx + dy * dy) * 0.25, x)) return true;
        }
        return false;
    }
    for (const std::uint32_t i : grid.big)
        if (inside_disc(grid.centres[i], grid.radius_sq[i], x)) return true;
    const double fx = (x.x - grid.origin.x) * grid.inv_cell;
    const double fy = (x.y - grid.origin.y) * grid.inv_cell;
    // Left of or below the box of all discs nothing can hold x; the negated form also rejects NaN
    // before the conversion to an integer.
    if (!(fx >= 0.0) || !(fy >= 0.0)) return false;
    const std::uint64_t cx = math::saturate_to_u64(fx), cy = math::saturate_to_u64(fy);
    if (cx >= grid.nx || cy >= grid.ny) return false;
    const std::uint64_t cell = cy * grid.nx + cx;
    for (std::uint32_t k = grid.cell_start[cell]; k < grid.cell_start[cell + 1]; ++k) {
        const std::uint32_t i = grid.cell_items[k];
        if (inside_disc(grid.centres[i], grid.radius_sq[i], x)) return true;
    }
    return false;
}

} // namespace tessik::geometry::cdt
