/*
 * Subtracts axis-aligned opening boxes from a box-shaped host without a general boolean operation.
 * Host and opening faces are snapped to a fixed grid and become planes that divide the host into
 * cells; cells inside an opening are removed, and the sides left exposed become the new mesh.
 * `subtract_rect_openings` does the checks and snapping, then passes the planes and boxes to
 * `build_cellular`. Input that does not fit is declined with an empty optional and a counter that
 * tells why. Merging coplanar triangles is a separate step, and two environment switches report
 * whether the fast paths are on.
 */
#include "tessik/geometry/rect_fast.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tessik/geometry/csg/clipping_processor.hpp"
#include "tessik/geometry/exact_topology.hpp"

namespace tessik::geometry::rect_fast {

// The position in the array is all that identifies a counter here, so the order has to stay fixed.
// A new counter needs an entry here and in `operator+=`.
std::array<std::uint64_t, 8> RectFastStats::values() const {
    return {fired,          openings_cut,    defer_host_not_box, defer_not_through,
            defer_off_face, defer_near_edge, defer_no_openings,  defer_too_many_openings};
}

RectFastStats& RectFastStats::operator+=(const RectFastStats& o) {
    fired += o.fired;
    openings_cut += o.openings_cut;
    defer_host_not_box += o.defer_host_not_box;
    defer_not_through += o.defer_not_through;
    defer_off_face += o.defer_off_face;
    defer_near_edge += o.defer_near_edge;
    defer_no_openings += o.defer_no_openings;
    defer_too_many_openings += o.defer_too_many_openings;
    return *this;
}

namespace {

// A power of two, so scaling in `snap` adds no rounding of its own at ordinary sizes, and faces
// that round to the same step become exactly equal. For example, 0.1 becomes 6554 / 65536 =
// 0.100006103515625.
constexpr double GRID = 65536.0; // 2^16
constexpr std::size_t MAX_OPENINGS = 128;
// An exclusive limit: a grid of exactly 2^25 cells is still accepted. Each cell costs one byte in
// `build_cellular`.
constexpr std::uint64_t MAX_CELLS = (std::uint64_t{1} << 25) + 1;
constexpr double FACE_SLACK = 1e-4;
constexpr double AXIS_SHARE = 0.999;

using Box = std::array<double, 6>;

double snap(double x) {
    return std::round(x * GRID) / GRID;
}

// Every triangle lies flat on one of the host box's six faces, and every face carries at least
// one. Degenerate triangles say nothing and are passed over; an index outside the positions makes
// the host unusable here.
bool box_like(const Mesh& host, const Box& box) {
    const std::size_t n = host.vertex_count();
    const auto at = [&](std::uint32_t i) {
        return std::array<double, 3>{host.positions[3 * i], host.positions[3 * i + 1],
                                     host.positions[3 * i + 2]};
    };
    std::array<bool, 6> marked{};
    for (std::size_t t = 0; t + 2 < host.indices.size(); t += 3) {
        const std::uint32_t i0 = host.indices[t], i1 = host.indices[t + 1],
                            i2 = host.indices[t + 2];
        if (i0 >= n || i1 >= n || i2 >= n) return false;
        const std::array<double, 3> p[3] = {at(i0), at(i1), at(i2)};
        const std::array<double, 3> u{p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
        const std::array<double, 3> v{p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
        const std::array<double, 3> c{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                                      u[0] * v[1] - u[1] * v[0]};
        const double length = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
        if (length == 0.0) continue;
        int axis = -1;
        for (int a = 0; a < 3; ++a)
            if (std::fabs(c[a]) / length > AXIS_SHARE) axis = a;
        if (axis < 0) return false;
        const auto all = [&](auto&& pred) {
            return pred(p[0][axis]) && pred(p[1][axis]) && pred(p[2][axis]);
        };
        // The corners are tested against the plane as well as the normal, so an axis-aligned
        // triangle inside the box, such as the wall of an existing recess, disqualifies the host.
        // The normal's sign is not considered.
        if (all([&](double x) { return x <= box[axis] + FACE_SLACK; }))
            marked[axis] = true;
        else if (all([&](double x) { return x >= box[3 + axis] - FACE_SLACK; }))
            marked[3 + axis] = true;
        else
            return false;
    }
    return std::ranges::all_of(marked, [](bool m) { return m; });
}

// Each side of a solid cell that faces the outside or a void cell, as two triangles with four
// vertices of their own.
void emit_side(Mesh& mesh, int axis, double plane, double sign, double u_lo, double u_hi,
               double v_lo, double v_hi) {
    const int ua = axis == 0 ? 1 : 0;
    const int va = axis == 2 ? 1 : 2;
    const auto corner = [&](double u, double v) {
        std::array<double, 3> p{};
        p[axis] = plane;
        p[ua] = u;
        p[va] = v;
        return p;
    };
    std::array<double, 3> normal{};
    normal[axis] = sign;
    const std::array<double, 3> c0 = corner(u_lo, v_lo), c1 = corner(u_hi, v_lo),
                                c2 = corner(u_hi, v_hi), c3 = corner(u_lo, v_hi);
    const std::array<double, 3> e1{c1[0] - c0[0], c1[1] - c0[1], c1[2] - c0[2]};
    const std::array<double, 3> e2{c2[0] - c0[0], c2[1] - c0[1], c2[2] - c0[2]};
    const std::array<double, 3> cross{e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                                      e1[0] * e2[1] - e1[1] * e2[0]};
    // The corner order does not turn the same way on all axes. For axis 1, u is x and v is z, so
    // c0, c1, c2 turn towards -y: the low side keeps that order, and the high side swaps c1 and c3
    // so that its triangles face +y.
    const bool forward = normal[0] * cross[0] + normal[1] * cross[1] + normal[2] * cross[2] >= 0.0;
    const auto base = static_cast<std::uint32_t>(mesh.vertex_count());
    mesh.add_vertex(c0, normal);
    mesh.add_vertex(forward ? c1 : c3, normal);
    mesh.add_vertex(c2, normal);
    mesh.add_vertex(forward ? c3 : c1, normal);
    mesh.indices.insert(mesh.indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
}

} // namespace

// Each decline raises exactly one counter and leaves the host untouched, so the caller can still
// use another method. An opening need not pass through the host: a pocket simply leaves the cells
// behind it solid.
std::optional<Mesh> subtract_rect_openings(const Mesh& host, std::span<const OpeningBox> boxes,
                                           RectFastStats& stats) {
    if (boxes.empty()) {
        ++stats.defer_no_openings;
        return std::nullopt;
    }
    if (boxes.size() > MAX_OPENINGS) {
        ++stats.defer_too_many_openings;
        return std::nullopt;
    }
    // A closed box takes at least twelve triangles, two per face, which is 36 indices.
    if (host.indices.size() < 36) {
        ++stats.defer_host_not_box;
        return std::nullopt;
    }
    const auto [flo, fhi] = host.bounds();
    const Box hbox{flo[0], flo[1], flo[2], fhi[0], fhi[1], fhi[2]};
    // Written so that a NaN extent declines too.
    for (int a = 0; a < 3; ++a)
        if (!(hbox[3 + a] - hbox[a] > 0x1p-16)) {
            ++stats.defer_host_not_box;
            return std::nullopt;
        }
    if (!box_like(host, hbox)) {
        ++stats.defer_host_not_box;
        return std::nullopt;
    }

    double largest = 0.0;
    for (const double c : hbox) largest = std::fmax(largest, std::fabs(c));
    // The tolerance is never below one grid step and grows with the coordinates once they exceed
    // 32. At a largest coordinate of 100 it is about 4.8e-5, compared with a grid step of about
    // 1.5e-5.
    const double tol = std::fmax(0x1p-21 * largest, 0x1p-16);
    Box snapped{};
    for (int i = 0; i < 6; ++i) snapped[i] = snap(hbox[i]);
    Box inner{};
    for (int a = 0; a < 3; ++a) {
        inner[a] = snapped[a] + tol;
        inner[3 + a] = snapped[3 + a] - tol;
    }

    std::vector<Box> kept;
    kept.reserve(boxes.size());
    for (const OpeningBox& opening : boxes) {
        Box clamped{};
        bool swallows = true;
        bool thick = true;
        for (int a = 0; a < 3; ++a) {
            // fmax and fmin take the other operand when one is NaN.
            const double lo = snap(std::fmax(opening[a], hbox[a]));
            const double hi = snap(std::fmin(opening[3 + a], hbox[3 + a]));
            clamped[a] = lo;
            clamped[3 + a] = hi;
            // True only when the opening reaches all six host faces to within the tolerance.
            // Nothing would remain of the host, so the whole request is declined instead of
            // returning an empty mesh.
            swallows = swallows && lo <= inner[a] && hi >= inner[3 + a];
            // This also drops openings beside the host. With a host from 0 to 10 and an opening
            // from 12 to 14, clamping gives lo = 12 and hi = 10, a thickness of -2.
            thick = thick && hi - lo > tol;
        }
        if (swallows) {
            ++stats.defer_off_face;
            return std::nullopt;
        }
        // A thin or outside opening is skipped without declining the others, and `openings_cut`
        // later counts only the boxes kept here.
        if (thick) kept.push_back(clamped);
    }
    if (kept.empty()) {
        ++stats.defer_off_face;
        return std::nullopt;
    }

    Grid grid;
    for (int a = 0; a < 3; ++a) {
        std::vector<double>& g = grid[a];
        g.reserve(2 + 2 * kept.size());
        g.push_back(snapped[a]);
        g.push_back(snapped[3 + a]);
        for (const Box& b : kept) {
            g.push_back(b[a]);
            g.push_back(b[3 + a]);
        }
        // Must precede the sort: a NaN has no consistent order, and sorting a range that holds one
        // is undefined.
        bool usable = std::ranges::all_of(g, [](double x) { return std::isfinite(x); });
        if (usable) {
            std::ranges::sort(g);
            g.erase(std::unique(g.begin(), g.end()), g.end());
            // Equal planes have been merged by now, so what is left must be more than the
            // tolerance apart. Two opening edges at 0.5 and 0.5 + 2^-16 therefore decline the
            // request when the tolerance is 2^-16, instead of producing a sliver of cells.
            for (std::size_t i = 1; i < g.size() && usable; ++i) usable = g[i] - g[i - 1] > tol;
            usable = usable && g.size() >= 2;
        }
        if (!usable) {
            ++stats.defer_near_edge;
            return std::nullopt;
        }
    }
    std::uint64_t cells = 1;
    for (const std::vector<double>& g : grid) {
        // At least 1, because each axis was shown to have two planes; the division in the overflow
        // test relies on it.
        const std::uint64_t n = g.size() - 1;
        if (cells > UINT64_MAX / n) {
            ++stats.defer_too_many_openings;
            return std::nullopt;
        }
        cells *= n;
    }
    if (cells >= MAX_CELLS) {
        ++stats.defer_too_many_openings;
        return std::nullopt;
    }

    // The kept boxes and the planes come from the same snapped values, so no cell is cut partway
    // by a box and testing its centre decides for the whole cell.
    Mesh mesh = build_cellular(grid, kept);
    ++stats.fired;
    stats.openings_cut += kept.size();
    return mesh;
}

// Planes must ascend on each axis, and an axis with fewer than two planes gives an empty mesh. A
// box whose faces lie between planes is rounded to whole cells by the centre test.
Mesh build_cellular(const Grid& grid, std::span<const OpeningBox> voids) {
    Mesh mesh;
    for (const std::vector<double>& g : grid)
        if (g.size() < 2) return mesh;
    const std::size_t nx = grid[0].size() - 1, ny = grid[1].size() - 1, nz = grid[2].size() - 1;
    const auto index = [&](std::size_t ix, std::size_t iy, std::size_t iz) {
        return (ix * ny + iy) * nz + iz;
    };
    std::vector<std::uint8_t> solid(nx * ny * nz, 1);
    // A box voids the cells whose centres it holds strictly on all three axes; those form a
    // contiguous run of intervals per axis, found once per box instead of once per cell.
    for (const OpeningBox& b : voids) {
        std::array<std::pair<std::size_t, std::size_t>, 3> run{};
        bool any = true;
        for (int a = 0; a < 3; ++a) {
            const std::vector<double>& g = grid[a];
            // These starting values describe an empty run, so an axis without a hit is recognised
            // by first >= last. With planes 0, 2, 5, 10 and a box from 2 to 5 the centres are 1,
            // 3.5 and 7.5; only the second is inside, which gives the half-open run from 1 to 2.
            std::size_t first = g.size(), last = 0;
            for (std::size_t i = 0; i + 1 < g.size(); ++i) {
                const double c = 0.5 * (g[i] + g[i + 1]);
                if (b[a] < c && c < b[3 + a]) {
                    first = std::min(first, i);
                    last = i + 1;
                }
            }
            if (first >= last) any = false;
            run[a] = {first, last};
        }
        if (!any) continue;
        for (std::size_t ix = run[0].first; ix < run[0].second; ++ix)
            for (std::size_t iy = run[1].first; iy < run[1].second; ++iy)
                for (std::size_t iz = run[2].first; iz < run[2].second; ++iz)
                    solid[index(ix, iy, iz)] = 0;
    }

    const std::array<std::size_t, 3> n{nx, ny, nz};
    // Visits every boundary side of every solid cell in emission order: axis x, y, z, low side
    // before high side.
    const auto for_each_side = [&](auto&& visit) {
        for (std::size_t ix = 0; ix < nx; ++ix)
            for (std::size_t iy = 0; iy < ny; ++iy)
                for (std::size_t iz = 0; iz < nz; ++iz) {
                    if (!solid[index(ix, iy, iz)]) continue;
                    const std::array<std::size_t, 3> at{ix, iy, iz};
                    for (int a = 0; a < 3; ++a)
                        for (int side = 0; side < 2; ++side) {
                            std::array<std::size_t, 3> next = at;
                            bool boundary;
                            if (side == 0) {
                                // The neighbour index is stepped only when a neighbour exists. The
                                // indices are unsigned, so stepping down from 0 would wrap around
                                // and read far outside `solid`.
                                boundary = at[a] == 0;
                                if (!boundary) --next[a];
                            } else {
                                boundary = at[a] + 1 == n[a];
                                if (!boundary) ++next[a];
                            }
                            if (!boundary) boundary = !solid[index(next[0], next[1], next[2])];
                            if (boundary) visit(at, a, side);
                        }
                }
    };
    // Counted first so that the mesh grows once.
    std::size_t sides = 0;
    for_each_side([&](const std::array<std::size_t, 3>&, int, int) { ++sides; });
    // Each side brings four vertices and two triangles, hence 4 and 6 per side. Both passes see
    // the same `solid` array, so the count matches what is emitted.
    mesh = Mesh::with_capacity(4 * sides, 6 * sides);
    for_each_side([&](const std::array<std::size_t, 3>& at, int a, int side) {
        const int ua = a == 0 ? 1 : 0;
        const int va = a == 2 ? 1 : 2;
        // Index `at[a]` is the cell's low plane, and adding `side` selects the high one.
        // Neighbouring sides read their coordinates from the same grid entries, so shared edges
        // match bit for bit although no vertices are shared.
        emit_side(mesh, a, grid[a][at[a] + side], side == 0 ? -1.0 : 1.0, grid[ua][at[ua]],
                  grid[ua][at[ua] + 1], grid[va][at[va]], grid[va][at[va] + 1]);
    });
    return mesh;
}

// Merging must not cost a mesh its closedness. A mesh that passes the strict test is merged as a
// copy, and the original is returned if the copy fails that test; a mesh that was not closed to
// begin with has nothing to preserve and is merged directly.
Mesh consolidate_keeping_closed(Mesh mesh) {
    csg::ClippingProcessor clipper;
    if (!exact_topology::strict_closed_mesh(mesh))
        return clipper.consolidate_coplanar_with_unit_scale(std::move(mesh), 1.0);
    Mesh consolidated = clipper.consolidate_coplanar_with_unit_scale(Mesh(mesh), 1.0);
    if (exact_topology::strict_closed_mesh(consolidated)) return consolidated;
    return mesh;
}

// A value that is not valid Unicode is not exactly "0" either, so it leaves the switch on.
bool switch_value_on(const char* value) {
    return value == nullptr || std::strcmp(value, "0") != 0;
}

bool enabled() {
    // The variable is read on the first call only, so changing the environment later has no effect
    // in the running process.
    static const bool on = switch_value_on(std::getenv("TESSIK_RECT_FAST"));
    return on;
}

bool param_enabled() {
    // Turning off the general switch turns this one off too, whatever its own variable says.
    static const bool on = enabled() && switch_value_on(std::getenv("TESSIK_RECT_PARAM"));
    return on;
}

} // namespace tessik::geometry::rect_fast
