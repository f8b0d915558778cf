#include "kernel/retriangulate/ear_clip.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <optional>

#include "kernel/fixed/materialize.hpp"
#include "kernel/predicates.hpp"
#include "kernel/retriangulate/mesh.hpp"
#include "tessik/geometry/kernel/budget.hpp"

namespace tessik::geometry::kernel::retriangulate {

namespace {

// Above this many ring vertices, containment tests first reject by rounded boxes.
constexpr std::size_t BOX_TEST_ABOVE = 32;

using Approx = std::optional<std::array<double, 2>>;

Approx projected(const Interner& interner, std::uint32_t id, std::uint8_t axis) {
    const auto p = fixed::materialize::point_to_f64(interner.points()[id]);
    if (!p) return std::nullopt;
    const Point2 q = predicates::project(*p, axis);
    return std::array<double, 2>{q[0], q[1]};
}

} // namespace

bool clearly_outside(const std::array<double, 2>& a, const std::array<double, 2>& b,
                     const std::array<double, 2>& c, const std::array<double, 2>& q) {
    double lo[2], hi[2];
    for (int k = 0; k < 2; ++k) {
        lo[k] = std::fmin(std::fmin(a[k], b[k]), c[k]);
        hi[k] = std::fmax(std::fmax(a[k], b[k]), c[k]);
    }
    const double t = std::fmax(std::fmax(std::fabs(hi[0]), std::fabs(hi[1])),
                               std::fmax(std::fabs(q[0]), std::fabs(q[1]))) *
                         1e-9 +
                     1e-6;
    return q[0] < lo[0] - t || q[0] > hi[0] + t || q[1] < lo[1] - t || q[1] > hi[1] + t;
}

std::vector<std::uint32_t> orient_ring(std::vector<std::uint32_t> ring, const Interner& interner,
                                       std::uint8_t axis, Sign wanted) {
    assert(!ring.empty());
    const std::size_t n = ring.size();
    std::size_t low = 0;
    for (std::size_t i = 1; i < n; ++i)
        if (cmp_lex_v(interner, ring[low], ring[i]) == Sign::Positive) low = i;
    const Sign s =
        orient2d_v(interner, ring[(low + n - 1) % n], ring[low], ring[(low + 1) % n], axis);
    if (s != wanted) std::reverse(ring.begin(), ring.end());
    return ring;
}

namespace {

// What one corner's tests found, kept while the corner's three vertices stay neighbours. The
// tests are exact functions of the ids, and each escalation past the filters costs one budget
// unit, so a round that finds a corner unchanged replays its units instead of asking again: the
// budget sees the same units in the same order, with every question answered as before.
struct CornerTests {
    bool known = false;
    bool convex = false;
    bool ear = false;
    // The slot of the first vertex inside the corner, in ring order, when it is convex but no ear.
    std::uint32_t witness = 0;
    // Units of the convexity test and of every containment test the round asks.
    std::uint64_t units = 0;
    // The containment tests that cost units: (slot of the tested vertex, its units).
    std::vector<std::pair<std::uint32_t, std::uint32_t>> charged;

    // Drops the units the test of the vertex in `slot` cost, now that it has left the ring.
    void forget(std::uint32_t slot) {
        for (auto it = charged.begin(); it != charged.end(); ++it)
            if (it->first == slot) {
                units -= it->second;
                charged.erase(it);
                return;
            }
    }
};

// The units spent since `before`, read from the element counter every escalation raises.
std::uint64_t units_since(std::uint64_t before) {
    return budget::ELEM_COUNT - before;
}

} // namespace

std::vector<std::array<std::uint32_t, 3>> earcut(const Interner& interner,
                                                 std::span<const std::uint32_t> input,
                                                 std::uint8_t axis, Sign wanted, Mesh2d* rounded) {
    assert(input.size() >= 3);
    std::vector<std::uint32_t> ring(input.begin(), input.end());
    std::vector<std::array<std::uint32_t, 3>> out;
    if (ring.size() == 3) {
        out.push_back({ring[0], ring[1], ring[2]});
        return out;
    }
    // Every vertex keeps the slot it had in the input; the ring only loses vertices, so slots
    // ascend along it and order its containment tests as positions do.
    std::vector<std::uint32_t> slot(ring.size());
    for (std::size_t i = 0; i < ring.size(); ++i) slot[i] = static_cast<std::uint32_t>(i);
    // Rings only shrink, so a ring that starts at or below the box-test size never reads its
    // rounded points, and rounding costs more than most small rings' exact tests; but a mesh past
    // that size has rounded most of its vertices for its own box tests, and a ring cut from it
    // reads them and uses the box tests at every size.
    const bool lent = rounded != nullptr && rounded->tris.size() > BOX_TEST_ABOVE;
    std::vector<Approx> approx;
    if (lent) {
        approx.reserve(ring.size());
        for (const std::uint32_t id : ring) approx.push_back(approx_of(*rounded, interner, id));
    } else if (ring.size() > BOX_TEST_ABOVE) {
        approx.reserve(ring.size());
        for (const std::uint32_t id : ring) approx.push_back(projected(interner, id, axis));
    }
    std::vector<CornerTests> corners(ring.size());

    out.reserve(ring.size() - 2);
    const Sign opp = flip(wanted);
    const auto orient = [&](std::uint32_t p, std::uint32_t q, std::uint32_t r) {
        return orient2d_v(interner, p, q, r, axis);
    };
    bool boxes_before = lent || ring.size() > BOX_TEST_ABOVE;
    for (;;) {
        const std::size_t size = ring.size();
        const bool box_tests = lent || size > BOX_TEST_ABOVE;
        if (box_tests != boxes_before) {
            // Below the box-test size every vertex is tested exactly, at other costs.
            for (auto& c : corners) c.known = false;
            boxes_before = box_tests;
        }
        std::optional<std::size_t> best;
        for (std::size_t p = 0; p < size; ++p) {
            const std::size_t ip = (p + size - 1) % size, in = (p + 1) % size;
            const std::uint32_t prev = ring[ip], cur = ring[p], next = ring[in];
            CornerTests& c = corners[slot[p]];
            if (c.known) {
                predicates::charge_escalations(c.units);
            } else {
                c.known = true;
                c.charged.clear();
                const std::uint64_t start = budget::ELEM_COUNT;
                const bool boxes =
                    box_tests && approx[slot[ip]] && approx[slot[p]] && approx[slot[in]];
                // A corner whose rounded points turn clearly one way turns that way exactly.
                const Sign turn = boxes ? clear_orientation(*approx[slot[ip]], *approx[slot[p]],
                                                            *approx[slot[in]])
                                        : Sign::Zero;
                c.convex = (turn != Sign::Zero ? turn : orient(prev, cur, next)) == wanted;
                c.ear = c.convex;
                if (c.convex) {
                    // Each side's interval terms are made once for all the vertices tested.
                    const SegmentOrient side_a(interner, prev, cur, axis),
                        side_b(interner, cur, next, axis), side_c(interner, next, prev, axis);
                    for (std::size_t g = 0; g < size && c.ear; ++g) {
                        const std::uint32_t q = ring[g];
                        if (q == prev || q == cur || q == next) continue;
                        if (boxes && approx[slot[g]]) {
                            const auto& a = *approx[slot[ip]];
                            const auto& b = *approx[slot[p]];
                            const auto& e = *approx[slot[in]];
                            const auto& r = *approx[slot[g]];
                            if (clearly_outside(a, b, e, r)) continue;
                            // Clearly beyond one side, the vertex is outside the corner whatever
                            // the other sides say: the box of a long thin corner holds many
                            // vertices that are.
                            if (clearly_oriented(a, b, r, opp) || clearly_oriented(b, e, r, opp) ||
                                clearly_oriented(e, a, r, opp))
                                continue;
                        }
                        const std::uint64_t before = budget::ELEM_COUNT;
                        if (side_a(q) != opp && side_b(q) != opp && side_c(q) != opp) {
                            c.ear = false;
                            c.witness = slot[g];
                        }
                        if (const std::uint64_t u = units_since(before); u != 0)
                            c.charged.emplace_back(slot[g], static_cast<std::uint32_t>(u));
                    }
                }
                c.units = units_since(start);
            }
            if (!c.ear) continue;
            if (!best || cmp_lex_v(interner, cur, ring[*best]) == Sign::Negative) best = p;
        }
        if (!best) {
            // No ear: the fan from the first vertex, for the caller's audit to judge.
            for (std::size_t i = 1; i + 1 < size; ++i)
                out.push_back({ring[0], ring[i], ring[i + 1]});
            return out;
        }
        const std::size_t p = *best;
        const std::uint32_t gone = slot[p];
        out.push_back({ring[(p + size - 1) % size], ring[p], ring[(p + 1) % size]});
        // The corners beside the clipped vertex change; every other corner keeps its vertices
        // and loses one vertex to test. An ear stays an ear; a corner blocked by an earlier
        // vertex stays blocked by it; one blocked by the clipped vertex is asked again.
        corners[slot[(p + size - 1) % size]].known = false;
        corners[slot[(p + 1) % size]].known = false;
        for (std::size_t i = 0; i < size; ++i) {
            CornerTests& c = corners[slot[i]];
            if (i == p || !c.known || !c.convex) continue;
            if (c.ear || gone < c.witness)
                c.forget(gone);
            else if (gone == c.witness)
                c.known = false;
        }
        ring.erase(ring.begin() + static_cast<std::ptrdiff_t>(p));
        slot.erase(slot.begin() + static_cast<std::ptrdiff_t>(p));
        if (ring.size() == 3) {
            out.push_back({ring[0], ring[1], ring[2]});
            return out;
        }
    }
}

void clip_pocket(std::vector<std::array<std::uint32_t, 3>>& out, std::vector<std::uint32_t> pocket,
                 const Interner& interner, std::uint8_t axis, Sign wanted, Mesh2d* rounded) {
    if (pocket.size() < 3) return;
    pocket = orient_ring(std::move(pocket), interner, axis, wanted);
    const auto tris = earcut(interner, pocket, axis, wanted, rounded);
    out.insert(out.end(), tris.begin(), tris.end());
}

} // namespace tessik::geometry::kernel::retriangulate
