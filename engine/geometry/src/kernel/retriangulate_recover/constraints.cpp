// Channel re-triangulation: a missing sub-segment (u, v) removes every triangle it properly
// crosses, the hole's outline is cut at u and v into two pockets, the pockets are ear-clipped, and
// the vertices that were inside the hole are inserted again. Edge traversal is the fallback.
#include "kernel/retriangulate_recover/constraints.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "kernel/predicates.hpp"
#include "kernel/retriangulate/ear_clip.hpp"
#include "kernel/retriangulate_audit.hpp"
#include "kernel/retriangulate_recover.hpp"
#include "tessik/geometry/kernel/budget.hpp"

namespace tessik::geometry::kernel::retriangulate_recover::constraints {

namespace {

using retriangulate::Mesh2d;
using retriangulate::orient2d_v;
using IdTri = std::array<std::uint32_t, 3>;

// Above this many vertices (chains) or triangles (channels), rounded boxes reject first.
constexpr std::size_t BOX_TEST_ABOVE = 32;

// Whether (u, v) and (p, q) meet at one point interior to both; `on_uv` is the orientation
// against (u, v).
bool properly_crosses(const Interner& in, std::uint8_t axis,
                      const retriangulate::SegmentOrient& on_uv, std::uint32_t u, std::uint32_t v,
                      std::uint32_t p, std::uint32_t q) {
    const Sign up = on_uv(p);
    if (up == Sign::Zero) return false;
    const Sign uq = on_uv(q);
    if (uq == Sign::Zero || uq == up) return false;
    const Sign pu = orient2d_v(in, p, q, u, axis);
    if (pu == Sign::Zero) return false;
    const Sign pv = orient2d_v(in, p, q, v, axis);
    return pv != Sign::Zero && pv != pu;
}

// The channel's outline as one cycle, starting at u when u is on it; nothing when it is not a
// single cycle.
std::optional<std::vector<std::uint32_t>>
outline(const Mesh2d& mesh, std::span<const std::size_t> channel, std::uint32_t u) {
    const auto edges = retriangulate::directed_edges(mesh, channel);
    // The outline's edges, each from its start to its successor, in ascending order of their
    // starts (the edges come ordered): a start met twice pinches the outline.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> successor;
    successor.reserve(edges.size());
    for (const auto& [p, q] : edges) {
        if (edges.contains({q, p})) continue;
        if (!successor.empty() && successor.back().first == p) return std::nullopt; // pinched
        successor.push_back({p, q});
    }
    if (successor.empty()) return std::nullopt;
    const auto find = [&](std::uint32_t p) {
        const auto at = std::lower_bound(successor.begin(), successor.end(), p,
                                         [](const std::pair<std::uint32_t, std::uint32_t>& e,
                                            std::uint32_t x) { return e.first < x; });
        return at != successor.end() && at->first == p ? at : successor.end();
    };
    const std::size_t n = successor.size();
    const std::uint32_t start = find(u) != successor.end() ? u : successor.front().first;
    std::vector<std::uint32_t> ring{start};
    for (auto at = find(start);;) {
        const std::uint32_t next = at->second;
        if (next == start) break;
        if (ring.size() >= n + 1) return std::nullopt;
        ring.push_back(next);
        at = find(next);
        if (at == successor.end()) return std::nullopt;
    }
    // A cycle that closes before it has used every outline edge leaves another cycle of the hole
    // unfilled: committing it would lose part of the source triangle.
    if (ring.size() != n) return std::nullopt;
    return ring;
}

void recover_subsegment(Mesh2d& mesh, const Interner& in, std::uint32_t u, std::uint32_t v) {
    const bool kept = mesh.needs_audit;
    mesh.needs_audit = true;
    const std::vector<std::size_t> channel = crossed_channel(mesh, in, u, v);
    if (channel.empty()) return;
    const auto found = outline(mesh, channel, u);
    if (!found) return;
    std::vector<std::uint32_t> ring = *found;
    // The outline's vertices, each once (the walk visits none twice), in ascending order.
    std::vector<std::uint32_t> ring_ids = ring;
    std::sort(ring_ids.begin(), ring_ids.end());
    const auto on_ring = [&](std::uint32_t w) {
        return std::binary_search(ring_ids.begin(), ring_ids.end(), w);
    };

    std::vector<std::uint32_t> interior;
    for (const std::size_t i : channel)
        for (const std::uint32_t w : mesh.tris[i])
            if (!on_ring(w) && std::find(interior.begin(), interior.end(), w) == interior.end())
                interior.push_back(w);
    retriangulate::sort_lex(in, interior);

    std::vector<IdTri> added;
    std::optional<std::uint32_t> fanned;
    if (on_ring(u) && on_ring(v)) {
        // The outline starts at u (it is on it); split it at v into the two sides of (u, v).
        const auto k =
            static_cast<std::size_t>(std::find(ring.begin(), ring.end(), v) - ring.begin());
        std::vector<std::uint32_t> one(ring.begin(),
                                       ring.begin() + static_cast<std::ptrdiff_t>(k) + 1);
        std::vector<std::uint32_t> two(ring.begin() + static_cast<std::ptrdiff_t>(k), ring.end());
        two.push_back(u);
        retriangulate::clip_pocket(added, std::move(one), in, mesh.axis, mesh.orientation, &mesh);
        retriangulate::clip_pocket(added, std::move(two), in, mesh.axis, mesh.orientation, &mesh);
    } else {
        const std::uint32_t apex = on_ring(u) ? v : u;
        ring = retriangulate::orient_ring(std::move(ring), in, mesh.axis, mesh.orientation);
        const std::size_t m = ring.size();
        bool fan = true;
        for (std::size_t i = 1; i <= m && fan; ++i)
            fan = orient2d_v(in, apex, ring[i - 1], ring[i % m], mesh.axis) == mesh.orientation;
        if (fan) {
            for (std::size_t i = 1; i <= m; ++i) added.push_back({apex, ring[i - 1], ring[i % m]});
            fanned = apex;
        } else {
            added = retriangulate::earcut(in, ring, mesh.axis, mesh.orientation, &mesh);
        }
    }
    if (!retriangulate_audit::pocket_rebuild_valid(added, in, mesh.axis, mesh.orientation)) return;
    retriangulate::replace_triangles(mesh, channel, added);
    for (const std::uint32_t w : interior)
        if (w != fanned) retriangulate::insert_point(mesh, in, w);
    if (retriangulate::has_edge(mesh, u, v)) mesh.needs_audit = kept;
}

} // namespace

std::vector<std::size_t> crossed_channel(Mesh2d& mesh, const Interner& in, std::uint32_t u,
                                         std::uint32_t v) {
    std::optional<retriangulate::SegmentBox> box;
    if (mesh.tris.size() > BOX_TEST_ABOVE) box = retriangulate::segment_box(mesh, in, u, v);
    // The box is only made when both ends round.
    const std::array<double, 2> au =
        box ? *retriangulate::approx_of(mesh, in, u) : std::array<double, 2>{};
    const std::array<double, 2> av =
        box ? *retriangulate::approx_of(mesh, in, v) : std::array<double, 2>{};
    const Sign outside = flip(mesh.orientation);
    std::vector<std::size_t> channel;
    const retriangulate::SegmentOrient on_uv(in, u, v, mesh.axis);
    // The segment's share of each triangle's tolerance, the same for every triangle.
    const double segment_reach =
        box ? std::fmax(std::fabs(box->hi[0]), std::fabs(box->hi[1])) : 0.0;
    if (box) retriangulate::size_box_memo(mesh);
    // Nothing in the loop changes the triangles.
    const std::size_t n = mesh.tris.size();
    const std::array<std::uint32_t, 3>* const tris = mesh.tris.data();
    for (std::size_t i = 0; i < n; ++i) {
        const auto [p, q, r] = tris[i];
        if (box) {
            // The memo holds the same fmin/fmax bounds of the rounded corners, made once per
            // triangle instead of once per sub-segment.
            const retriangulate::TriBox& tri_box =
                retriangulate::sized_triangle_box(mesh, in, i, tris[i]);
            if (tri_box.known) {
                const auto& lo = tri_box.lo;
                const auto& hi = tri_box.hi;
                const double t =
                    std::fmax(segment_reach, std::fmax(std::fabs(hi[0]), std::fabs(hi[1]))) * 1e-9 +
                    1e-6;
                if (hi[0] < box->lo[0] - t || lo[0] > box->hi[0] + t || hi[1] < box->lo[1] - t ||
                    lo[1] > box->hi[1] + t)
                    continue;
                // Nor can it cross an edge of a triangle whose corners all lie clearly on one
                // side of its line, or when both its ends lie clearly outside one side of the
                // triangle: the channel's long thin triangles pass the box test for most
                // sub-segments.
                const auto c = [&](int k) -> const std::array<double, 2>& {
                    return tri_box.corner(k);
                };
                const Sign side = retriangulate::clear_orientation(au, av, c(0));
                bool apart = side != Sign::Zero &&
                             retriangulate::clear_orientation(au, av, c(1)) == side &&
                             retriangulate::clear_orientation(au, av, c(2)) == side;
                for (int k = 0; k < 3 && !apart; ++k)
                    apart = retriangulate::clearly_oriented(c(k), c((k + 1) % 3), au, outside) &&
                            retriangulate::clearly_oriented(c(k), c((k + 1) % 3), av, outside);
                if (apart) continue;
            }
        }
        if (properly_crosses(in, mesh.axis, on_uv, u, v, p, q) ||
            properly_crosses(in, mesh.axis, on_uv, u, v, q, r) ||
            properly_crosses(in, mesh.axis, on_uv, u, v, r, p))
            channel.push_back(i);
    }
    return channel;
}

namespace {

// a, the vertices among `ids` strictly inside the segment (a, b) in order from a, then b.
std::vector<std::uint32_t> chain_of(Mesh2d& mesh, const Interner& in,
                                    std::span<const std::uint32_t> ids, std::uint32_t a,
                                    std::uint32_t b) {
    std::optional<retriangulate::SegmentBox> box;
    if (ids.size() > BOX_TEST_ABOVE) box = retriangulate::segment_box(mesh, in, a, b);
    std::vector<std::uint32_t> chain;
    const retriangulate::ScanRoundings rounded(mesh, in, ids);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const std::uint32_t v = ids[i];
        if (v == a || v == b) continue;
        if (box && retriangulate::clearly_off_segment(*box, rounded(i))) continue;
        if (retriangulate_audit::strictly_between(in, mesh.axis, a, b, v)) chain.push_back(v);
    }
    retriangulate::sort_lex(in, chain);
    if (retriangulate::cmp_lex_v(in, a, b) == Sign::Positive)
        std::reverse(chain.begin(), chain.end());
    chain.insert(chain.begin(), a);
    chain.push_back(b);
    return chain;
}

} // namespace

bool enforce_constraint(Mesh2d& mesh, const Interner& in, std::uint32_t a, std::uint32_t b,
                        KeptChain* kept) {
    // Read before the mesh changes below.
    const std::span<const std::uint32_t> ids = retriangulate::vertex_ids(mesh);

    std::vector<std::uint32_t> chain;
    if (kept && !kept->chain.empty() && std::ranges::equal(ids, kept->among)) {
        // The same questions would get the same answers; the budget sees their units as before.
        predicates::charge_escalations(kept->units);
        chain = kept->chain;
    } else {
        const std::uint64_t start = budget::ELEM_COUNT;
        chain = chain_of(mesh, in, ids, a, b);
        if (kept) {
            kept->among.assign(ids.begin(), ids.end());
            kept->chain = chain;
            kept->units = budget::ELEM_COUNT - start;
        }
    }

    bool changed = false;
    for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
        const std::uint32_t u = chain[i], v = chain[i + 1];
        if (retriangulate::has_edge(mesh, u, v)) continue;
        recover_subsegment(mesh, in, u, v);
        changed = true;
        if (!retriangulate::has_edge(mesh, u, v)) recover_via_traversal(mesh, in, u, v);
    }
    return changed;
}

} // namespace tessik::geometry::kernel::retriangulate_recover::constraints
