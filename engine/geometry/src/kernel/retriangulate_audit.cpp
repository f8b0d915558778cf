/*
 * Answers orientation and order questions about id triangles and segments in a projection, and
 * keeps the work budget's bookkeeping straight while doing so. Cheap comparisons of ids or rounded
 * boxes run first, so the predicates are asked only about what those leave undecided. A chain
 * request from triangles becomes one over their sorted distinct ids; its scan, sort and end
 * comparison are metered separately, and a saved record can later charge those amounts again
 * without repeating the geometry.
 */
#include "kernel/retriangulate_audit.hpp"

#include <algorithm>
#include <utility>

#include "kernel/predicates.hpp"
#include "kernel/retriangulate/mesh.hpp"
#include "tessik/geometry/kernel/budget.hpp"

namespace tessik::geometry::kernel::retriangulate_audit {

using retriangulate::cmp_lex_v;

// Above this many vertices, a chain's scan first rejects by rounded boxes.
constexpr std::size_t BOX_TEST_ABOVE = 32;
using retriangulate::orient2d_v;

bool pocket_rebuild_valid(std::span<const IdTri> triangles, const Interner& interner,
                          std::uint8_t axis, Sign orientation) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
    edges.reserve(triangles.size() * 3);
    for (const auto& [p, q, r] : triangles) {
        // Repeated ids leave here, so the orientation test below is only asked about three
        // distinct ids.
        if (p == q || q == r || r == p) return false;
        edges.push_back({p, q});
        edges.push_back({q, r});
        edges.push_back({r, p});
    }
    std::sort(edges.begin(), edges.end());
    // Edges keep their direction: (1,2,3) and (2,1,4) share an edge as (1,2) and (2,1) and pass,
    // while (1,2,3) and (1,2,4) both give (1,2), so two triangles claim the same side of it.
    if (std::adjacent_find(edges.begin(), edges.end()) != edges.end()) return false;
    // The fan of a ring without an ear can hold flat or inverted triangles that pass both tests
    // above; committed, they would fold the pieces over each other or leave a sliver of zero area
    // whose edges no neighbour shares.
    return std::all_of(triangles.begin(), triangles.end(), [&](const IdTri& t) {
        return orient2d_v(interner, t[0], t[1], t[2], axis) == orientation;
    });
}

bool present(std::span<const IdTri> triangles, std::uint32_t u, std::uint32_t v) {
    // Most triangles hold neither end: v is looked for only in those that hold u.
    return std::any_of(triangles.begin(), triangles.end(), [&](const IdTri& t) {
        if (t[0] != u && t[1] != u && t[2] != u) return false;
        return t[0] == v || t[1] == v || t[2] == v;
    });
}

bool strictly_between(const Interner& interner, std::uint8_t axis, std::uint32_t a, std::uint32_t b,
                      std::uint32_t v) {
    if (orient2d_v(interner, a, b, v, axis) != Sign::Zero) return false;
    const Sign av = cmp_lex_v(interner, a, v);
    // Equal signs mean v comes after one end and before the other, whichever way the segment runs.
    // A v beyond b gives opposite signs, and a v level with either end fails because one sign is
    // then zero.
    return av != Sign::Zero && av == cmp_lex_v(interner, v, b);
}

namespace {

// The same test with the orientation against (a, b) prepared once for many v.
bool strictly_between(const Interner& interner, const retriangulate::SegmentOrient& on_ab,
                      std::uint32_t a, std::uint32_t b, std::uint32_t v) {
    if (on_ab(v) != Sign::Zero) return false;
    const Sign av = cmp_lex_v(interner, a, v);
    return av != Sign::Zero && av == cmp_lex_v(interner, v, b);
}

} // namespace

std::vector<std::uint32_t> vertex_ids(std::span<const IdTri> triangles) {
    std::vector<std::uint32_t> ids;
    ids.reserve(triangles.size() * 3);
    for (const IdTri& t : triangles) ids.insert(ids.end(), t.begin(), t.end());
    std::sort(ids.begin(), ids.end());
    // unique only drops equal neighbours, hence the sort first: (1,2,3) and (2,4,3) give six
    // corners and leave 1, 2, 3, 4.
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

std::optional<std::vector<std::uint32_t>> chain_of(std::span<const IdTri> triangles,
                                                   const Interner& interner, std::uint8_t axis,
                                                   std::uint32_t a, std::uint32_t b) {
    // Tested before the ids are gathered, so a tripped budget does not pay for collecting and
    // sorting them.
    if (budget::tripped()) return std::nullopt;
    return chain_among(vertex_ids(triangles), interner, axis, a, b);
}

std::optional<std::vector<std::uint32_t>>
chain_among(std::span<const std::uint32_t> ids, const Interner& interner, std::uint8_t axis,
            std::uint32_t a, std::uint32_t b, ChainRecord* record, retriangulate::Mesh2d* rounded) {
    if (budget::tripped()) return std::nullopt;
    std::uint64_t at = budget::ELEM_COUNT;
    // Returns what was spent since the previous call and moves the mark. With the counter at 100,
    // then 130 after the scan and 150 after the sort, the calls give 30 and 20, so no unit is
    // counted twice.
    const auto units = [&at] {
        const std::uint64_t spent = budget::ELEM_COUNT - at;
        at = budget::ELEM_COUNT;
        return spent;
    };
    std::vector<std::uint32_t> inner;
    const retriangulate::SegmentOrient on_ab(interner, a, b, axis);
    std::optional<retriangulate::SegmentBox> box;
    if (rounded && ids.size() > BOX_TEST_ABOVE)
        box = retriangulate::segment_box(*rounded, interner, a, b);
    std::optional<retriangulate::ScanRoundings> roundings;
    // The roundings are looked up by position in ids, not by vertex id, so the loop below must
    // walk ids by index.
    if (box) roundings.emplace(*rounded, interner, ids);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const std::uint32_t v = ids[i];
        if (budget::incidence_work::tripped()) break;
        if (v == a || v == b) continue;
        // The box can only rule a vertex out; one that it does not reject still has to pass the
        // exact test.
        if (box && retriangulate::clearly_off_segment(*box, (*roundings)(i))) continue;
        if (strictly_between(interner, on_ab, a, b, v)) inner.push_back(v);
    }
    const std::uint64_t scan_units = units();
    if (budget::tripped()) return std::nullopt;
    retriangulate::sort_lex(interner, inner);
    const std::uint64_t sort_units = units();
    if (budget::tripped()) return std::nullopt;
    // Along a line lexicographic order runs one way, so comparing the ends settles the direction
    // for all inner vertices. From x = 5 to x = 1, inner vertices at 2 and 3 are sorted as 2, 3
    // and must be reversed to 3, 2.
    if (cmp_lex_v(interner, a, b) == Sign::Positive) std::reverse(inner.begin(), inner.end());

    std::vector<std::uint32_t> chain;
    chain.reserve(inner.size() + 2);
    chain.push_back(a);
    chain.insert(chain.end(), inner.begin(), inner.end());
    chain.push_back(b);
    // Braced initialisers are evaluated left to right, so this last units() covers just the
    // comparison of the ends. Every earlier return leaves the record untouched.
    if (record) *record = {chain, scan_units, sort_units, units()};
    return chain;
}

std::optional<std::vector<std::uint32_t>> replay_chain(const ChainRecord& record) {
    if (budget::tripped()) return std::nullopt;
    predicates::charge_escalations(record.scan_units);
    if (budget::tripped()) return std::nullopt;
    predicates::charge_escalations(record.sort_units);
    if (budget::tripped()) return std::nullopt;
    // As in chain_among, no budget test follows this last step: a trip caused here still returns
    // the chain, and shows at the next test.
    predicates::charge_escalations(record.order_units);
    return record.chain;
}

} // namespace tessik::geometry::kernel::retriangulate_audit
