// Boolean assembly: arrange the operands, let classification keep and orient the pieces, round
// the kept pieces to f64. The binary entry points add the conformity flag and the refusal; the
// union of many has its own keep rule on the N-operand arrangement.
#include "kernel/arrangement/boolean.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_map>

#include "kernel/adaptive.hpp"
#include "kernel/arrangement.hpp"
#include "kernel/arrangement/classify.hpp"
#include "kernel/arrangement/ray_parity.hpp"
#include "kernel/broadphase.hpp"
#include "kernel/fixed/materialize.hpp"
#include "kernel/near_band.hpp"
#include "kernel/rational.hpp"
#include "mesh/edge_runs.hpp"
#include "tessik/geometry/flat_map.hpp"
#include "tessik/geometry/kernel/budget.hpp"

namespace tessik::geometry::kernel::arrangement::boolean {

namespace {

// The answer of a refused operation: its triangles are not to be read.
SoupResult refusal() {
    return {{}, false, true};
}

bool usable(std::span<const Tri> soup) {
    return admissible(soup) && edges_balanced(soup);
}

// Classifies the arrangement's pieces and rounds the kept ones.
Soup classify_and_round(const Arrangement& arr, std::span<const Tri> a,
                        std::span<const Soup> cutters, std::uint8_t op, bool& changed) {
    const classify::BComponents components(cutters);
    classify::Classified kept = classify::boolean_vids_components(arr, a, components, op);
    changed = kept.changed;
    return vids_to_tris(kept.pieces, arr);
}

// A triangle as the bits of its nine coordinates, corners in their order: two triangles are the
// same triangle, orientation and first corner included, when these are equal.
using TriBits = std::array<std::uint64_t, 9>;

std::vector<TriBits> sorted_bits(std::span<const Tri> soup) {
    std::vector<TriBits> out;
    out.reserve(soup.size());
    for (const Tri& t : soup) {
        TriBits& b = out.emplace_back();
        for (std::size_t v = 0; v < 3; ++v)
            for (std::size_t a = 0; a < 3; ++a)
                b[3 * v + a] = std::bit_cast<std::uint64_t>(t[v][a]);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The operands that are not an earlier operand again, triangle for triangle in any order, in
// their order. The union of a solid with itself is that solid, so a repeat adds nothing to the
// union; files that give one opening several times made most of the arrangement's pairs (and
// its memory) out of a repeat meeting its original on every face.
std::vector<std::size_t> distinct_operands(std::span<const Soup> operands) {
    std::vector<std::size_t> kept;
    std::vector<std::optional<std::vector<TriBits>>> bits(operands.size());
    const auto bits_of = [&](std::size_t k) -> const std::vector<TriBits>& {
        if (!bits[k]) bits[k] = sorted_bits(operands[k]);
        return *bits[k];
    };
    for (std::size_t k = 0; k < operands.size(); ++k) {
        const bool repeat = std::any_of(kept.begin(), kept.end(), [&](std::size_t j) {
            return operands[j].size() == operands[k].size() && bits_of(j) == bits_of(k);
        });
        if (!repeat) kept.push_back(k);
    }
    return kept;
}

} // namespace

bool edges_balanced(std::span<const Tri> soup) {
    // Corners are numbered by their canonical bits, so that an edge is two 32-bit numbers; the
    // table is only asked for numbers, so it takes the cheap hash. Every check of a kernel
    // operand and answer runs this. Room for what a closed soup has, about half a corner per
    // triangle; one that shares less grows the table.
    FlatMap<RawKey, std::uint32_t, MultiplyHash> numbers;
    numbers.reserve(soup.size() / 2 + 16);
    std::vector<std::uint32_t> corners;
    corners.reserve(3 * soup.size());
    for (const Tri& t : soup)
        for (int c = 0; c < 3; ++c) {
            bool inserted;
            std::uint32_t& id = numbers.find_or_insert(canonical_bits(t[c]), inserted);
            if (inserted) id = static_cast<std::uint32_t>(numbers.size() - 1);
            corners.push_back(id);
        }
    return balanced_edges(corners, numbers.size());
}

bool balanced_edges(std::span<const std::uint32_t> corners, std::size_t names) {
    return edge_runs::for_each_edge(corners, names,
                                    [](std::uint32_t lo, std::uint32_t hi, std::uint32_t up,
                                       std::uint32_t down) { return lo == hi || up == down; });
}

Point3 point_via_interner(std::span<const ImplicitPoint> points, std::uint32_t id) {
    const ImplicitPoint& p = points[id];
    if (auto q = fixed::materialize::point_to_f64(p)) return *q;
    const rational::ExactPoint x = rational::point_of(p);
    return {nearest_double(x[0]), nearest_double(x[1]), nearest_double(x[2])};
}

Soup vids_to_tris(std::span<const Piece> triples, const Arrangement& arrangement) {
    Soup out;
    out.reserve(triples.size());
    for (const Piece& t : triples)
        out.push_back({classify::to_f64_pt(arrangement, t[0]),
                       classify::to_f64_pt(arrangement, t[1]),
                       classify::to_f64_pt(arrangement, t[2])});
    return out;
}

SoupResult boolean_with_conformity(const Soup& a, const Soup& b, std::uint8_t op) {
    if (!usable(a) || !usable(b)) return refusal();
    const Arrangement arr = binary::arrange(a, b);
    if (budget::tripped()) return refusal();
    bool changed = false;
    SoupResult out;
    out.tris = classify_and_round(arr, a, std::span(&b, 1), op, changed);
    out.refused = budget::tripped();
    out.conforming = arr.nonconforming == 0 && !out.refused;
    if (out.refused) out.tris.clear();
    return out;
}

std::optional<DifferenceResult> difference_all(const Soup& host, std::span<const Soup> cutters) {
    if (cutters.empty()) return DifferenceResult{host, false};
    if (!usable(host)) return std::nullopt;
    for (const Soup& c : cutters)
        if (!usable(c)) return std::nullopt;
    const Arrangement arr = binary::arrange_components(host, cutters);
    if (arr.nonconforming != 0 || budget::tripped()) return std::nullopt;
    DifferenceResult out;
    out.tris = classify_and_round(arr, host, cutters, classify::DIFFERENCE, out.changed);
    if (budget::tripped()) return std::nullopt;
    return out;
}

LenientDifferenceResult difference_all_lenient_with_conformity(const Soup& host,
                                                               std::span<const Soup> cutters) {
    if (cutters.empty()) return {host, false, true, false};
    LenientDifferenceResult refused{{}, true, false, true};
    if (!usable(host)) return refused;
    for (const Soup& c : cutters)
        if (!usable(c)) return refused;
    const Arrangement arr = binary::arrange_components(host, cutters);
    if (budget::tripped()) return refused;
    LenientDifferenceResult out;
    out.tris = classify_and_round(arr, host, cutters, classify::DIFFERENCE, out.changed);
    if (budget::tripped()) return refused;
    out.conforming = arr.nonconforming == 0;
    return out;
}

namespace {

// The union of two or more operands none of which repeats another.
SoupResult union_of_distinct(std::span<const Soup> operands) {
    const std::size_t n = operands.size();
    const ManyArrangement arr = arrange_many(operands);
    constexpr double MAX = std::numeric_limits<double>::max();
    std::vector<double> far(n, 3.0);
    std::vector<Point3> lo(n, {MAX, MAX, MAX}), hi(n, {-MAX, -MAX, -MAX});
    for (std::size_t k = 0; k < n; ++k) {
        if (operands[k].empty()) continue;
        double largest = 1.0;
        for (const Tri& t : operands[k])
            for (const Point3& p : t)
                for (int a = 0; a < 3; ++a) {
                    largest = std::fmax(largest, std::fabs(p[a]));
                    lo[k][a] = std::fmin(lo[k][a], p[a]);
                    hi[k][a] = std::fmax(hi[k][a], p[a]);
                }
        far[k] = 2.0 * largest + 1.0;
    }
    const auto& points = arr.interner.points();
    const Point3& dir = classify::RAY_DIR;
    std::unordered_map<Piece, std::size_t, classify::PieceHash> owner;
    std::vector<std::vector<bool>> keep(n);
    // Per operand, built when a ray first reaches it.
    std::vector<std::optional<broadphase::CrossingHierarchy>> rays(n);
    std::vector<std::uint32_t> candidates;
    for (std::size_t u = 0; u < n; ++u) {
        keep[u].reserve(arr.pieces[u].size());
        for (const Piece& piece : arr.pieces[u]) {
            // The callers discard the union of a tripped budget; stopping here saves the rest.
            if (budget::tripped()) return {{}, false, true};
            const Point3 p0 = point_via_interner(points, piece[0]);
            const Point3 p1 = point_via_interner(points, piece[1]);
            const Point3 p2 = point_via_interner(points, piece[2]);
            Point3 c;
            for (int a = 0; a < 3; ++a) c[a] = (p0[a] + p1[a] + p2[a]) / 3.0;
            const Point3 e{p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
            const Point3 f{p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
            const Point3 m{e[1] * f[2] - e[2] * f[1], e[2] * f[0] - e[0] * f[2],
                           e[0] * f[1] - e[1] * f[0]};
            const double s = m[0] * m[0] + m[1] * m[1] + m[2] * m[2];
            if (s != 0.0) {
                const double push = far[u] * 0x1p-20 / std::sqrt(s);
                for (int a = 0; a < 3; ++a) c[a] += m[a] * push;
            }
            bool inside_other = false;
            for (std::size_t v = 0; v < n && !inside_other; ++v) {
                if (v == u || operands[v].empty()) continue;
                double length = far[v];
                Point3 q{c[0] + length * dir[0], c[1] + length * dir[1], c[2] + length * dir[2]};
                bool in_box = true;
                for (int a = 0; a < 3; ++a) in_box = in_box && q[a] >= lo[v][a] && q[a] <= hi[v][a];
                if (in_box) {
                    double t = MAX;
                    for (int a = 0; a < 3; ++a) {
                        const double ta = (hi[v][a] - c[a]) / dir[a];
                        if (!std::isnan(ta)) t = std::fmin(ta, t);
                    }
                    length += t;
                    q = {c[0] + length * dir[0], c[1] + length * dir[1], c[2] + length * dir[2]};
                }
                if (!rays[v]) rays[v] = broadphase::CrossingHierarchy::build(operands[v], far[v]);
                const broadphase::CrossingHierarchy& index = *rays[v];
                std::size_t crossings = 0;
                const auto count = [&](const Tri& t) {
                    crossings += ray_parity::exact_seg_hits_tri(c, q, t[0], t[1], t[2]) ? 1 : 0;
                };
                if (index.covers(c, q)) {
                    // A crossing lies in its triangle's box, so the hierarchy's candidates give
                    // the count of the whole operand.
                    candidates.clear();
                    if (index.bvh.root != broadphase::NONE)
                        index.bvh.descend_ray(index.bvh.root, c, q, candidates);
                    for (const std::uint32_t i : candidates) count(operands[v][i]);
                } else {
                    for (const Tri& t : operands[v]) count(t);
                }
                inside_other = crossings % 2 == 1;
            }
            bool kept = !inside_other;
            if (kept) {
                const auto [it, inserted] = owner.try_emplace(classify::canonical_triple(piece), u);
                kept = inserted || it->second == u;
            }
            keep[u].push_back(kept);
        }
    }
    SoupResult out;
    for (std::size_t u = 0; u < n; ++u)
        for (std::size_t i = 0; i < arr.pieces[u].size(); ++i)
            if (keep[u][i]) {
                const Piece& piece = arr.pieces[u][i];
                out.tris.push_back({point_via_interner(points, piece[0]),
                                    point_via_interner(points, piece[1]),
                                    point_via_interner(points, piece[2])});
            }
    out.conforming = arr.nonconforming == 0;
    return out;
}

} // namespace

SoupResult union_all(std::span<const Soup> operands) {
    const std::size_t n = operands.size();
    if (n == 0) return {{}, true, false};
    if (n == 1) return {operands[0], true, false};
    const std::vector<std::size_t> distinct = distinct_operands(operands);
    if (distinct.size() == n) return union_of_distinct(operands);
    std::vector<Soup> once;
    once.reserve(distinct.size());
    for (const std::size_t k : distinct) once.push_back(operands[k]);
    if (once.size() == 1) return {std::move(once.front()), true, false};
    return union_of_distinct(once);
}

} // namespace tessik::geometry::kernel::arrangement::boolean
