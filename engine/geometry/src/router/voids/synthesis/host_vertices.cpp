/*
 * Snaps cutter vertices onto host vertices one lattice cell away, so that both meshes carry the
 * same floats there. Host vertices near the cutter are indexed by cell, and each cutter cell picks
 * its nearest occupied neighbour. Picks are then withdrawn where several cells want one target or
 * where an edge along the cutting direction would be skewed. Decisions are made per cell, so
 * vertices sharing a cell move together. Positions are written only in the last loop; every
 * earlier return leaves the cutter as it was and reports false.
 */
#include "router/voids/synthesis/host_vertices.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "math/saturating.hpp"
#include "tessik/geometry/flat_map.hpp"
#include "tessik/geometry/vec.hpp"

namespace tessik::geometry::router::voids::host_vertices {

namespace {

// Cells per unit length, so a cell is 2^-16 wide, about 0.000015.
constexpr double LATTICE = 65536.0;
// Two cell widths. Cells are centred on their lattice points, so positions in adjacent cells can
// differ by up to 0.5 + 1 + 0.5 widths on an axis.
constexpr float BOX_GROWTH = 3.0517578125e-05f;         // 2^-15
// Four cell widths; edges shorter than this along the direction are not held to a common shift.
constexpr double MIN_ALONG = 6.103515625e-05;           // 2^-14
// Compared with a squared distance, so it allows 2^-15 sideways, two cell widths.
constexpr double MAX_SIDEWAYS2 = 9.313225746154785e-10; // 2^-30

std::array<float, 3> position_of(const Mesh& m, std::size_t v) {
    return {m.positions[3 * v], m.positions[3 * v + 1], m.positions[3 * v + 2]};
}

bool less(const Cell& a, const Cell& b) {
    return a < b;
}

// A withdrawn snap stays in the map with `active` false and is treated like an absent one.
struct Snap {
    Cell target;
    bool active = false;
};

} // namespace

// Rounds to the nearest lattice point, not down: 0.1 scales to about 6553.6 and gives 6554.
Cell cell(const std::array<float, 3>& p) {
    return {math::round_to_i64(double(p[0]) * LATTICE), math::round_to_i64(double(p[1]) * LATTICE),
            math::round_to_i64(double(p[2]) * LATTICE)};
}

// One box can serve many cutters as long as the host's positions do not change. A host without a
// usable vertex leaves the bounds inverted at infinity, which the caller's box test takes as apart
// from any cutter.
HostBox host_box(const Mesh& host) {
    HostBox box;
    box.lo.fill(std::numeric_limits<float>::infinity());
    box.hi.fill(-std::numeric_limits<float>::infinity());
    const std::size_t host_vertices = host.positions.size() / 3;
    for (std::size_t h = 0; h < host_vertices; ++h) {
        const std::array<float, 3> p = position_of(host, h);
        if (std::isnan(p[0]) || std::isnan(p[1]) || std::isnan(p[2])) continue;
        for (int k = 0; k < 3; ++k) {
            box.lo[k] = std::min(box.lo[k], p[k]);
            box.hi[k] = std::max(box.hi[k], p[k]);
        }
    }
    return box;
}

bool reconcile_positions_with_host_vertices(Mesh& cutter, const Mesh& host, const Vec3& direction,
                                            const HostBox* box) {
    const std::size_t vertices = cutter.positions.size() / 3;
    if (vertices == 0) return false;
    for (std::size_t i = 0; i < vertices * 3; ++i) {
        const float c = cutter.positions[i];
        // Infinities are caught here as well. At the limit a cell index is about 6.6e13, far
        // inside the 64-bit range, so the neighbour offsets below cannot overflow.
        if (std::isnan(c) || std::fabs(c) > 1e9f) return false;
    }
    for (const double c : direction)
        if (!std::isfinite(c)) return false;

    std::array<float, 3> box_lo, box_hi;
    box_lo.fill(std::numeric_limits<float>::infinity());
    box_hi.fill(-std::numeric_limits<float>::infinity());
    for (std::size_t v = 0; v < vertices; ++v)
        for (int k = 0; k < 3; ++k) {
            box_lo[k] = std::min(box_lo[k], cutter.positions[3 * v + k]);
            box_hi[k] = std::max(box_hi[k], cutter.positions[3 * v + k]);
        }
    for (int k = 0; k < 3; ++k) {
        box_lo[k] -= BOX_GROWTH;
        box_hi[k] += BOX_GROWTH;
    }
    // Only a vertex without a NaN coordinate can lie in the grown box, and every such vertex
    // lies in the host's box: when the two boxes are apart, no host vertex is near.
    if (box)
        for (int k = 0; k < 3; ++k)
            if (box->hi[k] < box_lo[k] || box->lo[k] > box_hi[k]) return false;

    FlatMap<Cell, std::array<float, 3>, MultiplyHash> host_cells;
    bool bounds_known = false;
    Cell cell_lo{}, cell_hi{};
    const std::size_t host_vertices = host.positions.size() / 3;
    for (std::size_t h = 0; h < host_vertices; ++h) {
        const std::array<float, 3> p = position_of(host, h);
        bool inside = true;
        for (int k = 0; k < 3; ++k) inside = inside && p[k] >= box_lo[k] && p[k] <= box_hi[k];
        if (!inside) continue;
        // Put off until a host vertex passes the box test, so a host with none nearby never pays
        // for this pass.
        if (!bounds_known) {
            cell_lo.fill(std::numeric_limits<std::int64_t>::max());
            cell_hi.fill(std::numeric_limits<std::int64_t>::min());
            for (std::size_t v = 0; v < vertices; ++v) {
                const Cell c = cell(position_of(cutter, v));
                for (int k = 0; k < 3; ++k) {
                    cell_lo[k] = std::min(cell_lo[k], c[k]);
                    cell_hi[k] = std::max(cell_hi[k], c[k]);
                }
            }
            // The extra cell on each side admits the neighbours searched below, and the limit
            // tests keep the step from wrapping.
            for (int k = 0; k < 3; ++k) {
                cell_lo[k] = cell_lo[k] == std::numeric_limits<std::int64_t>::min()
                                 ? cell_lo[k]
                                 : cell_lo[k] - 1;
                cell_hi[k] = cell_hi[k] == std::numeric_limits<std::int64_t>::max()
                                 ? cell_hi[k]
                                 : cell_hi[k] + 1;
            }
            bounds_known = true;
        }
        const Cell c = cell(p);
        bool within = true;
        for (int k = 0; k < 3; ++k) within = within && c[k] >= cell_lo[k] && c[k] <= cell_hi[k];
        if (!within) continue;
        bool inserted = false;
        std::array<float, 3>& slot = host_cells.find_or_insert(c, inserted);
        // The first host vertex in a cell becomes its target; later ones in that cell are ignored,
        // so the result follows host order.
        if (inserted) slot = p;
    }
    if (host_cells.empty()) return false;

    // Cutter cells in first-seen order with their targets.
    std::vector<std::pair<Cell, Cell>> mapping;
    FlatMap<Cell, std::uint32_t, MultiplyHash>
        mapped; // cell -> index into `mapping` + 1, or 0 when unmapped
    bool moves = false;
    for (std::size_t v = 0; v < vertices; ++v) {
        const Cell c = cell(position_of(cutter, v));
        bool inserted = false;
        std::uint32_t& slot = mapped.find_or_insert(c, inserted);
        if (!inserted) continue;
        // A cell that already holds a host vertex stays put, even if the floats differ slightly.
        // Its entry still counts as a claim on that target, so no neighbouring cell can snap
        // there.
        if (host_cells.find(c) != nullptr) {
            mapping.emplace_back(c, c);
            slot = std::uint32_t(mapping.size());
            continue;
        }
        std::optional<Cell> best;
        std::int64_t best_d = 0;
        for (std::int64_t dz = -1; dz <= 1; ++dz)
            for (std::int64_t dy = -1; dy <= 1; ++dy)
                for (std::int64_t dx = -1; dx <= 1; ++dx) {
                    const Cell n{c[0] + dx, c[1] + dy, c[2] + dz};
                    if (host_cells.find(n) == nullptr) continue;
                    const std::int64_t d = dx * dx + dy * dy + dz * dz;
                    // Nearest by squared cell distance, with ties settled by cell order and not by
                    // scan order: of the offsets (0, 0, -1) and (-1, 0, 0), both at distance 1,
                    // the second wins although the first is scanned earlier.
                    if (!best || d < best_d || (d == best_d && less(n, *best))) {
                        best = n;
                        best_d = d;
                    }
                }
        if (!best) continue;
        mapping.emplace_back(c, *best);
        slot = std::uint32_t(mapping.size());
        moves = true;
    }
    if (!moves) return false;

    // Two cutter cells sent to one target would fall together and collapse the edges between them.
    // With cutter cells at x = 10 and 12 and a host vertex at 11, the count is 2 and both stay.
    FlatMap<Cell, std::uint32_t, MultiplyHash> target_count;
    for (const auto& [from, to] : mapping) ++target_count[to];
    FlatMap<Cell, Snap, MultiplyHash> snaps;
    std::size_t active = 0;
    for (const auto& [from, to] : mapping)
        if (from != to && *target_count.find(to) == 1) {
            snaps[from] = Snap{to, true};
            ++active;
        }
    if (active == 0) return false;

    const Vec3d d{direction[0], direction[1], direction[2]};
    std::vector<std::pair<Cell, Cell>> edges;
    for (std::size_t t = 0; t + 2 < cutter.indices.size(); t += 3)
        for (int e = 0; e < 3; ++e) {
            const std::uint32_t a = cutter.indices[t + e], b = cutter.indices[t + (e + 1) % 3];
            if (a >= vertices || b >= vertices) continue;
            const std::array<float, 3> pa = position_of(cutter, a), pb = position_of(cutter, b);
            const Vec3d ev{double(pb[0]) - pa[0], double(pb[1]) - pa[1], double(pb[2]) - pa[2]};
            const double s = dot(d, ev);
            const Cell ca = cell(pa), cb = cell(pb);
            // The difference is the squared sideways part of the edge only if `direction` has unit
            // length, so callers must normalise it.
            if (std::fabs(s) >= MIN_ALONG && dot(ev, ev) - s * s <= MAX_SIDEWAYS2 && ca != cb)
                edges.emplace_back(ca, cb);
        }

    // An active snap never has a zero shift, since cells mapped to themselves were left out. The
    // zero cell can therefore stand for no snap in the comparison below.
    const auto shift = [&](const Cell& c) -> std::optional<Cell> {
        const Snap* s = snaps.find(c);
        if (s == nullptr || !s->active) return std::nullopt;
        return Cell{s->target[0] - c[0], s->target[1] - c[1], s->target[2] - c[2]};
    };
    // Both ends of an edge along the direction must shift alike, or the side faces would tilt.
    // Withdrawing one snap can upset the next edge, hence the repetition: with edges A-B and B-C,
    // A and B shifted by (1, 0, 0) and C not at all, the first round drops B and the second drops
    // A. Each further round withdraws at least one active snap, so the loop ends.
    for (;;) {
        std::vector<Cell> marked;
        for (const auto& [a, b] : edges) {
            const std::optional<Cell> sa = shift(a), sb = shift(b);
            if (!sa && !sb) continue;
            if (sa.value_or(Cell{}) == sb.value_or(Cell{})) continue;
            if (sa) marked.push_back(a);
            if (sb) marked.push_back(b);
        }
        if (marked.empty()) break;
        // Applied after the scan, so that all edges of a round are judged on the same state
        // whatever their order. A marked cell is already in `snaps`, so nothing is inserted.
        for (const Cell& c : marked) {
            bool inserted = false;
            snaps.find_or_insert(c, inserted).active = false;
        }
    }

    bool changed = false;
    for (std::size_t v = 0; v < vertices; ++v) {
        // Read before this vertex is overwritten, so the lookup uses the cell its snap was decided
        // for.
        const Cell c = cell(position_of(cutter, v));
        const Snap* s = snaps.find(c);
        if (s == nullptr || !s->active) continue;
        // The target was picked from `host_cells`, so the lookup cannot fail. Copying the host's
        // own floats puts all vertices of the cell on exactly the same point.
        const std::array<float, 3>& target = *host_cells.find(s->target);
        for (int k = 0; k < 3; ++k) {
            changed = changed || cutter.positions[3 * v + k] != target[k];
            cutter.positions[3 * v + k] = target[k];
        }
    }
    return changed;
}

} // namespace tessik::geometry::router::voids::host_vertices
