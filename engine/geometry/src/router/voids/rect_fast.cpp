#include "tessik/geometry/rect_fast.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "csg/clipping_processor.hpp"
#include "exact_topology.hpp"
#include "triangulation.hpp"

namespace tessik::geometry::rect_fast {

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

constexpr double GRID = 65536.0; // 2^16
constexpr std::size_t MAX_OPENINGS = 128;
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
        if (all([&](double x) { return x <= box[axis] + FACE_SLACK; }))
            marked[axis] = true;
        else if (all([&](double x) { return x >= box[3 + axis] - FACE_SLACK; }))
            marked[3 + axis] = true;
        else
            return false;
    }
    return std::ranges::all_of(marked, [](bool m) { return m; });
}

// The two in-face axes of a face normal to `axis`, in the order the sides are emitted.
std::array<int, 2> face_axes(int axis) {
    return {axis == 0 ? 1 : 0, axis == 2 ? 1 : 2};
}

// Each side of a solid cell that faces the outside or a void cell, as two triangles with four
// vertices of their own.
void emit_side(Mesh& mesh, int axis, double plane, double sign, double u_lo, double u_hi,
               double v_lo, double v_hi) {
    const auto [ua, va] = face_axes(axis);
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
    const bool forward = normal[0] * cross[0] + normal[1] * cross[1] + normal[2] * cross[2] >= 0.0;
    const auto base = static_cast<std::uint32_t>(mesh.vertex_count());
    mesh.add_vertex(c0, normal);
    mesh.add_vertex(forward ? c1 : c3, normal);
    mesh.add_vertex(c2, normal);
    mesh.add_vertex(forward ? c3 : c1, normal);
    mesh.indices.insert(mesh.indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
}

} // namespace

namespace {

// What the rebuild cuts: the grid, and the openings clamped to the host and snapped to it.
struct Plan {
    Grid grid;
    std::vector<Box> kept;
};

// Everything up to the cells: the host and opening checks, each refusal raising one counter.
std::optional<Plan> plan_openings(const Mesh& host, std::span<const OpeningBox> boxes,
                                  RectFastStats& stats) {
    if (boxes.empty()) {
        ++stats.defer_no_openings;
        return std::nullopt;
    }
    if (boxes.size() > MAX_OPENINGS) {
        ++stats.defer_too_many_openings;
        return std::nullopt;
    }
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
            swallows = swallows && lo <= inner[a] && hi >= inner[3 + a];
            thick = thick && hi - lo > tol;
        }
        if (swallows) {
            ++stats.defer_off_face;
            return std::nullopt;
        }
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
        bool usable = std::ranges::all_of(g, [](double x) { return std::isfinite(x); });
        if (usable) {
            std::ranges::sort(g);
            g.erase(std::unique(g.begin(), g.end()), g.end());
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

    return Plan{std::move(grid), std::move(kept)};
}

// The four corners of a box's rectangle in the in-face axes (u, v), counter-clockwise.
void ring(std::span<double> out, const Box& b, int ua, int va) {
    const double c[8] = {b[ua], b[va], b[3 + ua], b[va], b[3 + ua], b[3 + va], b[ua], b[3 + va]};
    std::ranges::copy(c, out.begin());
}

// Triangles over (u, v) corners, each corner a new vertex of the face; false when they are not
// all of one winding, or degenerate.
bool emit_face(Mesh& mesh, int axis, double plane, double sign, std::span<const double> coords,
               std::span<const std::size_t> triangles) {
    const auto [ua, va] = face_axes(axis);
    const auto cross = [&](std::size_t t) {
        const std::size_t a = triangles[t], b = triangles[t + 1], c = triangles[t + 2];
        return (coords[2 * b] - coords[2 * a]) * (coords[2 * c + 1] - coords[2 * a + 1]) -
               (coords[2 * b + 1] - coords[2 * a + 1]) * (coords[2 * c] - coords[2 * a]);
    };
    const bool positive = cross(0) > 0.0;
    for (std::size_t t = 0; t < triangles.size(); t += 3) {
        const double c = cross(t);
        if (c == 0.0 || (c > 0.0) != positive) return false;
    }
    // The in-face axes are right-handed about the face normal except for faces normal to y.
    const double facing = (positive ? 1.0 : -1.0) * (axis == 1 ? -1.0 : 1.0);
    const bool flip = facing * sign < 0.0;
    std::array<double, 3> normal{};
    normal[axis] = sign;
    const auto base = static_cast<std::uint32_t>(mesh.vertex_count());
    for (std::size_t i = 0; i < coords.size(); i += 2) {
        std::array<double, 3> p{};
        p[axis] = plane;
        p[ua] = coords[i];
        p[va] = coords[i + 1];
        mesh.add_vertex(p, normal);
    }
    for (std::size_t t = 0; t < triangles.size(); t += 3) {
        const auto at = [&](std::size_t k) {
            return base + static_cast<std::uint32_t>(triangles[t + k]);
        };
        mesh.indices.insert(mesh.indices.end(),
                            {at(0), flip ? at(2) : at(1), flip ? at(1) : at(2)});
    }
    return true;
}

// How a pierced face was triangulated.
enum class Pierced : std::uint8_t { failed, framed, clipped };

// A host face normal to `axis` at `plane` with rectangular holes, triangulated over its own four
// corners and the holes' corners alone: no point is added, so the face meets the hole linings
// and the host's sides edge to edge. One hole frames the face with four trapezoids, two
// triangles each; more are ear-clipped, which must give the n + 2h - 2 triangles of one winding
// that cover the face once.
Pierced emit_pierced_face(Mesh& mesh, int axis, double plane, double sign, const Box& outer,
                          std::span<const Box> holes) {
    const auto [ua, va] = face_axes(axis);
    if (holes.size() == 1) {
        // Outer corners 0-3 and hole corners 4-7 in the same order: side i joins outer edge
        // (i, i + 1) to hole edge (i + 4, i + 5).
        static constexpr std::array<std::size_t, 24> FRAME = {0, 1, 5, 0, 5, 4, 1, 2, 6, 1, 6, 5,
                                                              2, 3, 7, 2, 7, 6, 3, 0, 4, 3, 4, 7};
        std::array<double, 16> coords{};
        ring(std::span(coords).first<8>(), outer, ua, va);
        ring(std::span(coords).last<8>(), holes[0], ua, va);
        return emit_face(mesh, axis, plane, sign, coords, FRAME) ? Pierced::framed
                                                                 : Pierced::failed;
    }
    std::vector<double> coords(8 * (holes.size() + 1));
    std::vector<std::size_t> starts;
    starts.reserve(holes.size());
    ring(std::span(coords).first<8>(), outer, ua, va);
    for (std::size_t h = 0; h < holes.size(); ++h) {
        starts.push_back(4 * (h + 1));
        ring(std::span(coords).subspan(8 * (h + 1), 8), holes[h], ua, va);
    }
    const auto triangles = triangulation::safe_earcut(coords, starts, 2);
    if (!triangles || triangles->size() != 3 * (4 + 6 * holes.size() - 2)) return Pierced::failed;
    return emit_face(mesh, axis, plane, sign, coords, *triangles) ? Pierced::clipped
                                                                  : Pierced::failed;
}

// The consolidated form built straight from the plan when every opening runs through the host
// along one axis, lies inside its other two extents and keeps apart from the other openings:
// the four sides whole, the two pierced faces with their holes, four linings per opening. None
// for any other plan.
std::optional<Mesh> build_through(const Plan& plan) {
    Box host{};
    for (int a = 0; a < 3; ++a) {
        host[a] = plan.grid[a].front();
        host[3 + a] = plan.grid[a].back();
    }
    int through = -1;
    for (int k = 0; k < 3 && through < 0; ++k)
        if (std::ranges::all_of(plan.kept, [&](const Box& b) {
                return b[k] == host[k] && b[3 + k] == host[3 + k];
            }))
            through = k;
    if (through < 0) return std::nullopt;
    const auto [ua, va] = face_axes(through);
    for (std::size_t i = 0; i < plan.kept.size(); ++i) {
        const Box& b = plan.kept[i];
        for (const int a : {ua, va})
            if (!(b[a] > host[a] && b[3 + a] < host[3 + a])) return std::nullopt;
        for (std::size_t j = 0; j < i; ++j) {
            const Box& c = plan.kept[j];
            const bool apart =
                b[3 + ua] < c[ua] || c[3 + ua] < b[ua] || b[3 + va] < c[va] || c[3 + va] < b[va];
            if (!apart) return std::nullopt;
        }
    }
    const std::size_t n = plan.kept.size();
    Mesh mesh = Mesh::with_capacity(24 + 24 * n, 3 * (8 + 2 * (6 * n + 2) + 8 * n));
    for (const int a : {ua, va})
        for (int side = 0; side < 2; ++side) {
            const auto [pa, qa] = face_axes(a);
            emit_side(mesh, a, host[3 * side + a], side == 0 ? -1.0 : 1.0, host[pa], host[3 + pa],
                      host[qa], host[3 + qa]);
        }
    bool clipped = false;
    for (int side = 0; side < 2; ++side) {
        const Pierced made = emit_pierced_face(mesh, through, host[3 * side + through],
                                               side == 0 ? -1.0 : 1.0, host, plan.kept);
        if (made == Pierced::failed) return std::nullopt;
        clipped = clipped || made == Pierced::clipped;
    }
    // A lining faces into its opening, away from the solid around it.
    for (const Box& b : plan.kept)
        for (const int a : {ua, va})
            for (int side = 0; side < 2; ++side) {
                const auto [pa, qa] = face_axes(a);
                emit_side(mesh, a, b[3 * side + a], side == 0 ? 1.0 : -1.0, b[pa], b[3 + pa], b[qa],
                          b[3 + qa]);
            }
    // The frame is closed by construction; ear clipping is only trusted once checked.
    if (clipped && !exact_topology::strict_closed_mesh(mesh)) return std::nullopt;
    return mesh;
}

} // namespace

std::optional<Mesh> subtract_rect_openings(const Mesh& host, std::span<const OpeningBox> boxes,
                                           RectFastStats& stats) {
    std::optional<Plan> plan = plan_openings(host, boxes, stats);
    if (!plan) return std::nullopt;
    Mesh mesh = build_cellular(plan->grid, plan->kept);
    ++stats.fired;
    stats.openings_cut += plan->kept.size();
    return mesh;
}

std::optional<Mesh> subtract_rect_openings_consolidated(const Mesh& host,
                                                        std::span<const OpeningBox> boxes,
                                                        RectFastStats& stats, bool keep_closed) {
    std::optional<Plan> plan = plan_openings(host, boxes, stats);
    if (!plan) return std::nullopt;
    ++stats.fired;
    stats.openings_cut += plan->kept.size();
    if (std::optional<Mesh> direct = build_through(*plan)) return direct;
    Mesh cells = build_cellular(plan->grid, plan->kept);
    if (keep_closed) return consolidate_keeping_closed(std::move(cells));
    csg::ClippingProcessor clipper;
    return clipper.consolidate_coplanar_with_unit_scale(std::move(cells), 1.0);
}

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
    mesh = Mesh::with_capacity(4 * sides, 6 * sides);
    for_each_side([&](const std::array<std::size_t, 3>& at, int a, int side) {
        const auto [ua, va] = face_axes(a);
        emit_side(mesh, a, grid[a][at[a] + side], side == 0 ? -1.0 : 1.0, grid[ua][at[ua]],
                  grid[ua][at[ua] + 1], grid[va][at[va]], grid[va][at[va] + 1]);
    });
    return mesh;
}

Mesh consolidate_keeping_closed(Mesh mesh) {
    csg::ClippingProcessor clipper;
    if (!exact_topology::strict_closed_mesh(mesh))
        return clipper.consolidate_coplanar_with_unit_scale(std::move(mesh), 1.0);
    Mesh consolidated = clipper.consolidate_coplanar_with_unit_scale(Mesh(mesh), 1.0);
    if (exact_topology::strict_closed_mesh(consolidated)) return consolidated;
    return mesh;
}

std::optional<Mesh> subtract_through_openings_exact(const Mesh& host,
                                                    std::span<const OpeningBox> boxes,
                                                    double margin) {
    if (boxes.empty() || boxes.size() > MAX_OPENINGS || host.indices.size() < 36 || !(margin > 0.0))
        return std::nullopt;
    const auto [flo, fhi] = host.bounds();
    const Box hbox{flo[0], flo[1], flo[2], fhi[0], fhi[1], fhi[2]};
    for (int a = 0; a < 3; ++a)
        if (!(hbox[3 + a] - hbox[a] > 2.0 * margin)) return std::nullopt;
    // Every corner on the box itself, exactly: a host that is a box only within a slack is left
    // to the cuts that measure how far off it is.
    for (std::size_t i = 0; i < host.positions.size(); ++i) {
        const double x = host.positions[i];
        const std::size_t a = i % 3;
        if (x != hbox[a] && x != hbox[3 + a]) return std::nullopt;
    }
    if (!box_like(host, hbox)) return std::nullopt;

    const auto spans = [&](const OpeningBox& b, int k) {
        return b[k] <= hbox[k] && b[3 + k] >= hbox[3 + k];
    };
    int through = -1;
    for (int k = 0; k < 3 && through < 0; ++k)
        if (std::ranges::all_of(boxes, [&](const OpeningBox& b) { return spans(b, k); }))
            through = k;
    if (through < 0) return std::nullopt;
    const auto [ua, va] = face_axes(through);

    Plan plan;
    for (int a = 0; a < 3; ++a) plan.grid[a] = {hbox[a], hbox[3 + a]};
    plan.kept.reserve(boxes.size());
    for (const OpeningBox& b : boxes) {
        Box clamped{};
        clamped[through] = hbox[through];
        clamped[3 + through] = hbox[3 + through];
        for (const int a : {ua, va}) {
            // Written so that a NaN corner declines.
            if (!(b[a] >= hbox[a] + margin && b[3 + a] <= hbox[3 + a] - margin &&
                  b[3 + a] - b[a] >= margin))
                return std::nullopt;
            clamped[a] = b[a];
            clamped[3 + a] = b[3 + a];
        }
        for (const Box& c : plan.kept) {
            const bool apart =
                clamped[3 + ua] + margin <= c[ua] || c[3 + ua] + margin <= clamped[ua] ||
                clamped[3 + va] + margin <= c[va] || c[3 + va] + margin <= clamped[va];
            if (!apart) return std::nullopt;
        }
        plan.kept.push_back(clamped);
    }
    return build_through(plan);
}

// A value that is not valid Unicode is not exactly "0" either, so it leaves the switch on.
bool switch_value_on(const char* value) {
    return value == nullptr || std::strcmp(value, "0") != 0;
}

bool enabled() {
    static const bool on = switch_value_on(std::getenv("TESSIK_RECT_FAST"));
    return on;
}

bool param_enabled() {
    static const bool on = enabled() && switch_value_on(std::getenv("TESSIK_RECT_PARAM"));
    return on;
}

} // namespace tessik::geometry::rect_fast
