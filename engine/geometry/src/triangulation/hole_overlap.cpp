/*
 * Drops holes that repeat another exactly, then refuses the set if two of the rest overlap.
 * Repeats are found by canonical key; the survivors' boxes are swept from left to right, and a
 * pair whose boxes meet goes to a closer test. That test first looks for edges that cross by more
 * than a tolerance, then for a sample point of one ring deep inside the other, since a ring nested
 * in another crosses nothing. One work counter runs through the whole sweep and is checked against
 * the caller's budget.
 */
#include "triangulation/hole_overlap.hpp"

#include "triangulation/ring_geom.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numeric>
#include <unordered_set>

namespace tessik::geometry::triangulation::hole_overlap {

namespace {

constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();
constexpr double SMALLEST_NORMAL = 2.2250738585072014e-308;
constexpr double RELATIVE_TOLERANCE = 1e-6;

// Work counters stop at the maximum instead of wrapping, so a huge cost still compares greater
// than a smaller budget.
std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) {
    return a > U64_MAX - b ? U64_MAX : a + b;
}
std::uint64_t mul_sat(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > U64_MAX / a) return U64_MAX;
    return a * b;
}

// Maps a double onto an unsigned key whose order is the IEEE 754 total order.
std::uint64_t total_order_key(double v) {
    // A negative value has all its bits inverted, so a larger magnitude gives a smaller key; any
    // other value gets the top bit set, which puts it above the negatives. Unlike operator<, this
    // also gives NaN a fixed place, so sorting by the key stays a strict ordering.
    const auto bits = std::bit_cast<std::uint64_t>(v);
    return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}

std::size_t vertex_count(std::span<const double> ring) {
    return ring.size() / 2;
}

// Folds the words in order. Two keys with the same hash are still compared in full by the set, so
// a collision cannot drop a distinct hole.
struct KeyHash {
    std::size_t operator()(const std::vector<std::uint64_t>& key) const {
        std::uint64_t h = 0xcbf29ce484222325ull;
        for (auto w : key) h = (h ^ w) * 0x100000001b3ull;
        return static_cast<std::size_t>(h);
    }
};

// Signed distance of (x, y) from the line through segment (p, q); 0 for a zero-length segment.
double signed_distance(Vec2d p, Vec2d q, double x, double y) {
    const double dx = q.x - p.x, dy = q.y - p.y;
    const double len = std::hypot(dx, dy);
    // With 0 for both ends, a zero-length edge can never straddle, so it takes no part in a
    // crossing. Otherwise left of p->q is positive: for (0, 0)->(2, 0) and the point (1, 3) the
    // result is 2 * 3 / 2 = 3.
    if (len == 0.0) return 0.0;
    return (dx * (y - p.y) - dy * (x - p.x)) / len;
}

// Both ends must be farther than tol from the line, on opposite sides. An end that merely touches
// the line does not count, which is what lets touching holes pass.
bool straddles(double s0, double s1, double tol) {
    return (s0 > tol && s1 < -tol) || (s0 < -tol && s1 > tol);
}

// Keeps the edges whose own box meets the window, borders included. This is a filter only: a kept
// edge may still pass the window by at a corner.
std::vector<std::size_t> candidate_edges(std::span<const double> ring, double wx0, double wy0,
                                         double wx1, double wy1) {
    std::vector<std::size_t> out;
    const std::size_t n = vertex_count(ring);
    for (std::size_t i = 0; i < n; ++i) {
        const auto [p, q] = edge(ring, i);
        const bool meets = std::fmax(p.x, q.x) >= wx0 && wx1 >= std::fmin(p.x, q.x) &&
                           std::fmax(p.y, q.y) >= wy0 && wy1 >= std::fmin(p.y, q.y);
        if (meets) out.push_back(i);
    }
    return out;
}

double segment_distance(Vec2d s, Vec2d e0, Vec2d e1) {
    const double dx = e1.x - e0.x, dy = e1.y - e0.y;
    const double len2 = dx * dx + dy * dy;
    double t = 0.0;
    // The clamp keeps the nearest point on the segment rather than on its endless line. A
    // zero-length segment leaves t at 0 and measures to e0.
    if (len2 != 0.0) t = std::clamp(((s.x - e0.x) * dx + (s.y - e0.y) * dy) / len2, 0.0, 1.0);
    return std::hypot(s.x - (e0.x + t * dx), s.y - (e0.y + t * dy));
}

} // namespace

Box ring_box(std::span<const double> ring) {
    constexpr double INF = std::numeric_limits<double>::infinity();
    // The inverted start box lets the first number replace every bound. Left as it is for an empty
    // ring, it sorts last in the sweep and meets no finite box.
    Box b{INF, INF, -INF, -INF};
    for (std::size_t i = 0; i < vertex_count(ring); ++i) {
        b.min_x = std::fmin(b.min_x, ring[2 * i]);
        b.max_x = std::fmax(b.max_x, ring[2 * i]);
        b.min_y = std::fmin(b.min_y, ring[2 * i + 1]);
        b.max_y = std::fmax(b.max_y, ring[2 * i + 1]);
    }
    return b;
}

std::pair<Vec2d, Vec2d> edge(std::span<const double> ring, std::size_t i) {
    const std::size_t n = vertex_count(ring);
    // The last edge wraps to vertex 0. The ring must have at least one vertex, because n is the
    // divisor.
    const std::size_t j = (i + 1) % n;
    return {{ring[2 * i], ring[2 * i + 1]}, {ring[2 * j], ring[2 * j + 1]}};
}

std::vector<std::uint64_t> canonical_key(std::span<const double> ring) {
    const std::size_t n = vertex_count(ring);
    std::vector<std::uint64_t> forward, backward;
    if (n == 0) return forward;
    // Adding 0.0 turns -0.0 into +0.0, so rings that differ only in the sign of a zero get the
    // same bits.
    auto vx = [&](std::size_t i) { return ring[2 * i] + 0.0; };
    auto vy = [&](std::size_t i) { return ring[2 * i + 1] + 0.0; };
    std::size_t start = 0;
    if (n >= 2) {
        for (std::size_t i = 1; i < n; ++i) {
            const auto kx = total_order_key(vx(i)), sx = total_order_key(vx(start));
            if (kx < sx || (kx == sx && total_order_key(vy(i)) < total_order_key(vy(start))))
                start = i;
        }
    }
    forward.reserve(2 * n);
    backward.reserve(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t f = (start + i) % n;
        // i * (n - 1) would overflow for huge rings; walking backwards is the same vertex.
        const std::size_t b = (start + n - (i % n)) % n;
        forward.push_back(std::bit_cast<std::uint64_t>(vx(f)));
        forward.push_back(std::bit_cast<std::uint64_t>(vy(f)));
        backward.push_back(std::bit_cast<std::uint64_t>(vx(b)));
        backward.push_back(std::bit_cast<std::uint64_t>(vy(b)));
    }
    // Taking the smaller walk makes the key independent of orientation. For (0, 0), (1, 0), (0, 1)
    // the backward walk visits (0, 1) second, and its x of 0 beats the 1 of the forward walk, so
    // backward is returned.
    return backward < forward ? backward : forward;
}

bool interior_sample_inside(std::span<const double> p, std::span<const std::size_t> candidates,
                            std::span<const double> r, double tol, const Box& box_r,
                            std::uint64_t& cost) {
    const std::size_t nr = vertex_count(r);
    for (const std::size_t e : candidates) {
        const auto [v0, v1] = edge(p, e);
        // The midpoint catches rings whose vertices all lie on the other's boundary. With r the
        // square (0, 0) to (4, 4) and p the diamond through its side midpoints, the vertex (2, 0)
        // is skipped but the midpoint (3, 1) is inside, at distance 1 from the boundary.
        const Vec2d samples[2] = {v0, {(v0.x + v1.x) * 0.5, (v0.y + v1.y) * 0.5}};
        for (const Vec2d s : samples) {
            if (!(box_r.min_x < s.x && s.x < box_r.max_x && box_r.min_y < s.y && s.y < box_r.max_y))
                continue;
            // Charges two passes over r, one for the containment test and one for the boundary
            // distances. Samples outside the box cost nothing here.
            cost = add_sat(cost, mul_sat(2, nr));
            if (!ring_geom::point_in_ring(r, s.x, s.y)) continue;
            bool on_boundary = false;
            for (std::size_t i = 0; i < nr && !on_boundary; ++i) {
                const auto [e0, e1] = edge(r, i);
                on_boundary = segment_distance(s, e0, e1) <= tol;
            }
            if (!on_boundary) return true;
        }
    }
    return false;
}

PairVerdict rings_overlap(std::span<const double> a, const Box& ba, std::span<const double> b,
                          const Box& bb) {
    const double d = std::hypot(std::fmax(ba.max_x, bb.max_x) - std::fmin(ba.min_x, bb.min_x),
                                std::fmax(ba.max_y, bb.max_y) - std::fmin(ba.min_y, bb.min_y));
    // The tolerance scales with the diagonal of the joint box: 3 by 4 gives d = 5 and tol = 5e-6.
    // The floor keeps it above zero when both rings sit on one point.
    const double tol = std::fmax(d, SMALLEST_NORMAL) * RELATIVE_TOLERANCE;
    const double wx0 = std::max(ba.min_x, bb.min_x) - tol;
    const double wx1 = std::min(ba.max_x, bb.max_x) + tol;
    const double wy0 = std::max(ba.min_y, bb.min_y) - tol;
    const double wy1 = std::min(ba.max_y, bb.max_y) + tol;
    const auto ca = candidate_edges(a, wx0, wy0, wx1, wy1);
    const auto cb = candidate_edges(b, wx0, wy0, wx1, wy1);

    PairVerdict v;
    // The full product is charged before the loops, so a pair costs the same whether or not a
    // crossing ends them early.
    v.cost = add_sat(add_sat(vertex_count(a), vertex_count(b)), mul_sat(ca.size(), cb.size()));
    for (const std::size_t ea : ca) {
        const auto [a0, a1] = edge(a, ea);
        for (const std::size_t eb : cb) {
            const auto [b0, b1] = edge(b, eb);
            const double s0 = signed_distance(a0, a1, b0.x, b0.y);
            const double s1 = signed_distance(a0, a1, b1.x, b1.y);
            const double t0 = signed_distance(b0, b1, a0.x, a0.y);
            const double t1 = signed_distance(b0, b1, a1.x, a1.y);
            // Both tests are needed: one alone only shows that an edge's ends lie on either side
            // of the other's endless line, which also holds for edges far apart.
            if (straddles(s0, s1, tol) && straddles(t0, t1, tol)) {
                v.overlap = true;
                return v;
            }
        }
    }
    // Either ring may be the inner one, so both directions are tried; the second runs only if the
    // first finds nothing.
    v.overlap = interior_sample_inside(a, ca, b, tol, bb, v.cost) ||
                interior_sample_inside(b, cb, a, tol, ba, v.cost);
    return v;
}

std::expected<void, std::string> settle_holes(std::span<const std::vector<double>> rings,
                                              std::vector<std::size_t>& keep,
                                              std::uint64_t budget) {
    if (keep.size() < 2) return {};
    {
        // Repeats must go before the pair test, which would accept them: a simple ring and its
        // copy have no straddling edges, and the samples lie on the shared boundary. The removal
        // stands even if a later step fails.
        std::unordered_set<std::vector<std::uint64_t>, KeyHash> seen;
        std::erase_if(keep, [&](std::size_t index) {
            return !seen.insert(canonical_key(rings[index])).second;
        });
    }
    if (keep.size() < 2) return {};

    std::vector<Box> boxes;
    boxes.reserve(keep.size());
    for (const std::size_t index : keep) boxes.push_back(ring_box(rings[index]));
    // Holds positions in `keep` and `boxes`, not ring indices, so `keep` retains its order. Ties
    // on min_x fall back to position, which makes the sweep repeatable.
    std::vector<std::size_t> order(keep.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t l, std::size_t r) {
        const auto kl = total_order_key(boxes[l].min_x), kr = total_order_key(boxes[r].min_x);
        return kl != kr ? kl < kr : l < r;
    });

    std::uint64_t work = 0;
    for (std::size_t oh = 0; oh < order.size(); ++oh) {
        const std::size_t h = order[oh];
        for (std::size_t oj = oh + 1; oj < order.size(); ++oj) {
            const std::size_t j = order[oj];
            // Later boxes start at least as far right, so none of them can reach h either. Equal
            // bounds do not stop the sweep, since touching boxes still need the test.
            if (boxes[j].min_x > boxes[h].max_x) break;
            // Counted before the y test, so many boxes that share an x range but not a y range
            // still use up budget.
            work = add_sat(work, 1);
            if (work > budget) return std::unexpected(std::string(BUDGET_MESSAGE));
            if (boxes[j].min_y > boxes[h].max_y || boxes[h].min_y > boxes[j].max_y) continue;
            const auto verdict = rings_overlap(rings[keep[h]], boxes[h], rings[keep[j]], boxes[j]);
            work = add_sat(work, verdict.cost);
            // The budget is checked before the verdict, so a pair that both overlaps and exceeds
            // the budget reports the budget.
            if (work > budget) return std::unexpected(std::string(BUDGET_MESSAGE));
            if (verdict.overlap) return std::unexpected(std::string(OVERLAP_MESSAGE));
        }
    }
    return {};
}

} // namespace tessik::geometry::triangulation::hole_overlap
