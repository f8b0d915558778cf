/*
 * Turns one source triangle's segments and loose points into a triangulation on interned ids. The
 * mesh starts as the bare triangle, takes in the points in lexicographic order, then has the
 * constraints enforced in repeated passes. If those passes do not settle, or the mesh is marked
 * for an audit, two walks over the constraint chains follow: the first repairs missing
 * sub-segments, the second counts those still missing and can reuse chains the first one found. A
 * tripped budget cuts this short at the next check, and the mesh is returned as it then stands.
 */
#include "kernel/retriangulate/triangulate.hpp"

#include "tessik/geometry/kernel/budget.hpp"
#include <algorithm>

#include "kernel/retriangulate.hpp"
#include "kernel/retriangulate_audit.hpp"
#include "kernel/retriangulate_cleanup.hpp"
#include "kernel/retriangulate_recover.hpp"
#include "kernel/retriangulate_recover/constraints.hpp"

namespace tessik::geometry::kernel::retriangulate {

Canonical canonicalize(const RetriInput& input, Interner& interner) {
    Canonical out;
    // Corners keep their source order, because `seed` makes the first triangle from them and pairs
    // it with the orientation computed from that same order.
    for (int k = 0; k < 3; ++k) out.corners[k] = interner.intern(Explicit{input.corners[k]});
    out.constraints.reserve(input.constraints.size());
    for (const Constraint& c : input.constraints) {
        std::uint32_t a = interner.intern(c.a);
        std::uint32_t b = interner.intern(c.b);
        if (a == b) continue;
        // Both directions of a segment must give the same pair, or the removal of repeats would
        // keep both. If id 7 comes before id 3 lexicographically, (3, 7) and (7, 3) both become
        // {7, 3}.
        if (cmp_lex_v(interner, a, b) == Sign::Positive) std::swap(a, b);
        out.constraints.push_back({a, b});
    }
    const auto order = [&](std::uint32_t p, std::uint32_t q) {
        // Equal ids, as in constraints that share an end, are settled without an exact comparison,
        // which can cost a budget unit.
        return p == q ? Sign::Zero : cmp_lex_v(interner, p, q);
    };
    std::stable_sort(out.constraints.begin(), out.constraints.end(),
                     [&](const auto& x, const auto& y) {
                         const Sign first = order(x.first, y.first);
                         if (first != Sign::Zero) return first == Sign::Negative;
                         return order(x.second, y.second) == Sign::Negative;
                     });
    out.constraints.erase(std::unique(out.constraints.begin(), out.constraints.end()),
                          out.constraints.end());
    out.points.reserve(input.points.size());
    for (const ImplicitPoint& p : input.points) out.points.push_back(interner.intern(p));
    sort_lex(interner, out.points);
    out.points.erase(std::unique(out.points.begin(), out.points.end()), out.points.end());
    return out;
}

namespace {

// The chains the first pass found, for the second: each is kept with the vertices it was found
// among, and the second pass, which changes nothing, replays it when the mesh still has exactly
// those vertices.
struct KeptChains {
    std::vector<std::uint32_t> among; // the vertices when the first pass began
    std::vector<std::optional<retriangulate_audit::ChainRecord>> records; // by constraint
};

// The final pass over every constraint's chain: each missing sub-segment is walked by edge
// traversal (when `recover`) or counted as unhonoured. False when the budget stopped it.
bool over_chains(Mesh2d& mesh, const Interner& interner, const Canonical& canonical, bool recover,
                 KeptChains& kept) {
    const std::span<const std::uint32_t> at_start = vertex_ids(mesh);
    // Records hold only for the vertices they were found among, so one added or lost vertex turns
    // replay off for the whole second pass.
    const bool replay = !recover && std::ranges::equal(at_start, kept.among);
    if (recover) {
        kept.among.assign(at_start.begin(), at_start.end());
        kept.records.assign(canonical.constraints.size(), std::nullopt);
    }
    for (std::size_t c = 0; c < canonical.constraints.size(); ++c) {
        const auto [a, b] = canonical.constraints[c];
        std::optional<std::vector<std::uint32_t>> chain;
        if (replay && kept.records[c]) {
            chain = retriangulate_audit::replay_chain(*kept.records[c]);
        } else {
            const std::span<const std::uint32_t> ids = vertex_ids(mesh);
            retriangulate_audit::ChainRecord record;
            // An earlier recovery in this pass may have changed the vertices; a chain found after
            // that would not match `among` and is not recorded.
            const bool keep = recover && std::ranges::equal(ids, kept.among);
            chain = retriangulate_audit::chain_among(ids, interner, mesh.axis, a, b,
                                                     keep ? &record : nullptr, &mesh);
            if (keep && chain) kept.records[c] = std::move(record);
        }
        if (!chain) return false;
        // Written as i + 1 < size so that an empty chain gives no step instead of wrapping around.
        // A chain of five vertices has four sub-segments.
        for (std::size_t i = 0; i + 1 < chain->size(); ++i) {
            if (budget::tripped()) return false;
            const std::uint32_t u = (*chain)[i], v = (*chain)[i + 1];
            if (has_edge(mesh, u, v)) continue;
            if (recover)
                retriangulate_recover::recover_via_traversal(mesh, interner, u, v);
            else
                ++mesh.unhonoured;
        }
    }
    return true;
}

// Most source triangles are cut by a segment or two and end as a handful of pieces.
constexpr std::size_t COUNT_USES_ABOVE = 32;

} // namespace

std::optional<Seeded> seed(const RetriInput& input, Interner& interner) {
    const auto [axis, orientation] =
        projection_axis(input.corners[0], input.corners[1], input.corners[2]);
    // Returning before anything is interned means a degenerate triangle adds no ids.
    if (axis == DEGENERATE_AXIS) return std::nullopt;
    Seeded out;
    Canonical& canonical = out.canonical;
    canonical = canonicalize(input, interner);
    retriangulate_cleanup::drop_out_of_plane(canonical, input.corners, interner, axis);

    Mesh2d& mesh = out.mesh;
    mesh.tris = {canonical.corners};
    // A mesh of 32 triangles is still scanned; the counts start once an edit leaves it with 33 or
    // more.
    mesh.count_uses_above = COUNT_USES_ABOVE;
    mesh.axis = axis;
    mesh.orientation = orientation;

    std::vector<std::uint32_t> order;
    order.reserve(2 * canonical.constraints.size() + canonical.points.size());
    for (const auto& [a, b] : canonical.constraints) {
        order.push_back(a);
        order.push_back(b);
    }
    order.insert(order.end(), canonical.points.begin(), canonical.points.end());
    std::erase_if(order, [&](std::uint32_t id) {
        return std::find(canonical.corners.begin(), canonical.corners.end(), id) !=
               canonical.corners.end();
    });
    // The numeric sort only brings repeats together, so that the exact sort after it compares each
    // id once in the list. With corners 0, 1, 2, constraints (4, 9) and (4, 12) and loose point 9,
    // the list 4, 9, 4, 12, 9 shrinks to 4, 9, 12.
    std::sort(order.begin(), order.end());
    order.erase(std::unique(order.begin(), order.end()), order.end());
    sort_lex(interner, order);
    for (const std::uint32_t id : order) {
        if (budget::tripped()) break;
        insert_point(mesh, interner, id);
    }
    return out;
}

std::optional<Mesh2d> triangulate(const RetriInput& input, Interner& interner) {
    std::optional<Seeded> seeded = seed(input, interner);
    if (!seeded) return std::nullopt;
    Mesh2d& mesh = seeded->mesh;
    const Canonical& canonical = seeded->canonical;
    const bool ok = passes::recover(mesh, interner, canonical.constraints);
    // Checked before `ok`, since `recover` also returns false for a tripped budget, and that alone
    // must not start the audit. `mesh` refers into `seeded`, so without the move each return would
    // copy it.
    if (budget::tripped()) return std::move(mesh);
    if (!ok) mesh.needs_audit = true;
    if (!mesh.needs_audit) return std::move(mesh);
    KeptChains kept;
    if (!over_chains(mesh, interner, canonical, true, kept)) return std::move(mesh);
    // Counting waits for a separate pass because a later repair can affect a chain already walked;
    // `unhonoured` then describes the finished mesh.
    over_chains(mesh, interner, canonical, false, kept);
    return std::move(mesh);
}

namespace passes {

// Success needs a pass that changes nothing, so at most three passes may make changes before a
// quiet fourth.
inline constexpr int MAX_PASSES = 4;

bool recover(Mesh2d& mesh, const Interner& interner,
             std::span<const std::pair<std::uint32_t, std::uint32_t>> constraints) {
    if (budget::tripped()) return false;
    if (constraints.empty()) return true;
    // One slot per constraint, kept across passes and matched by index, so `constraints` must keep
    // its order throughout.
    std::vector<retriangulate_recover::constraints::KeptChain> kept(constraints.size());
    for (int pass = 1; pass <= MAX_PASSES; ++pass) {
        bool changed = false;
        for (std::size_t c = 0; c < constraints.size(); ++c) {
            if (budget::tripped()) break;
            const auto [a, b] = constraints[c];
            if (retriangulate_recover::constraints::enforce_constraint(mesh, interner, a, b,
                                                                       &kept[c]))
                changed = true;
        }
        // A pass cut short by the budget before any change also ends here.
        if (!changed) return true;
        if (pass == MAX_PASSES || budget::tripped()) return false;
    }
    return false;
}

} // namespace passes

} // namespace tessik::geometry::kernel::retriangulate
