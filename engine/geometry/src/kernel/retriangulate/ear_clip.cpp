#include "kernel/retriangulate/ear_clip.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <optional>

#include "kernel/fixed/materialize.hpp"
#include "kernel/predicates.hpp"
#include "kernel/retriangulate/mesh.hpp"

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

// Whether q is clearly outside the rounded box of the corner: it then needs no exact test.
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

} // namespace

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

std::vector<std::array<std::uint32_t, 3>> earcut(const Interner& interner,
                                                 std::span<const std::uint32_t> input,
                                                 std::uint8_t axis, Sign wanted) {
    assert(input.size() >= 3);
    std::vector<std::uint32_t> ring(input.begin(), input.end());
    // Rings only shrink, so a ring that starts at or below the box-test size never reads its
    // rounded points, and rounding costs more than most small rings' exact tests.
    std::vector<Approx> approx;
    if (ring.size() > BOX_TEST_ABOVE) {
        approx.reserve(ring.size());
        for (const std::uint32_t id : ring) approx.push_back(projected(interner, id, axis));
    }

    std::vector<std::array<std::uint32_t, 3>> out;
    if (ring.size() == 3) {
        out.push_back({ring[0], ring[1], ring[2]});
        return out;
    }
    out.reserve(ring.size() - 2);
    const Sign opp = flip(wanted);
    const auto orient = [&](std::uint32_t p, std::uint32_t q, std::uint32_t r) {
        return orient2d_v(interner, p, q, r, axis);
    };
    for (;;) {
        const std::size_t size = ring.size();
        std::optional<std::size_t> best;
        for (std::size_t p = 0; p < size; ++p) {
            const std::size_t ip = (p + size - 1) % size, in = (p + 1) % size;
            const std::uint32_t prev = ring[ip], cur = ring[p], next = ring[in];
            if (orient(prev, cur, next) != wanted) continue;
            const bool boxes = size > BOX_TEST_ABOVE && approx[ip] && approx[p] && approx[in];
            bool ear = true;
            for (std::size_t g = 0; g < size && ear; ++g) {
                const std::uint32_t q = ring[g];
                if (q == prev || q == cur || q == next) continue;
                if (boxes && approx[g] &&
                    clearly_outside(*approx[ip], *approx[p], *approx[in], *approx[g]))
                    continue;
                if (orient(prev, cur, q) != opp && orient(cur, next, q) != opp &&
                    orient(next, prev, q) != opp)
                    ear = false;
            }
            if (!ear) continue;
            if (!best || cmp_lex_v(interner, cur, ring[*best]) == Sign::Negative) best = p;
        }
        if (!best) {
            // No ear: the fan from the first vertex, for the caller's audit to judge.
            for (std::size_t i = 1; i + 1 < size; ++i)
                out.push_back({ring[0], ring[i], ring[i + 1]});
            return out;
        }
        const std::size_t p = *best;
        out.push_back({ring[(p + size - 1) % size], ring[p], ring[(p + 1) % size]});
        ring.erase(ring.begin() + static_cast<std::ptrdiff_t>(p));
        if (!approx.empty()) approx.erase(approx.begin() + static_cast<std::ptrdiff_t>(p));
        if (ring.size() == 3) {
            out.push_back({ring[0], ring[1], ring[2]});
            return out;
        }
    }
}

void clip_pocket(std::vector<std::array<std::uint32_t, 3>>& out, std::vector<std::uint32_t> pocket,
                 const Interner& interner, std::uint8_t axis, Sign wanted) {
    if (pocket.size() < 3) return;
    pocket = orient_ring(std::move(pocket), interner, axis, wanted);
    const auto tris = earcut(interner, pocket, axis, wanted);
    out.insert(out.end(), tris.begin(), tris.end());
}

} // namespace tessik::geometry::kernel::retriangulate
