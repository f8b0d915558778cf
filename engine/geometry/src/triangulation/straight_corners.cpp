/*
 * Collects evidence about each corner position in one map and reads it back ring by ring to decide
 * which corners can go. Noting a ring can only withdraw a position's straightness, never restore
 * it, and settling withdraws more where the reduced faces triangulate badly. The answer for a ring
 * therefore holds only once all rings are noted and settling has finished; asked earlier, two
 * faces sharing an edge could drop different corners. The grid holds the same positions by cell,
 * so that a corner also depends on what lies close to it.
 */
#include "triangulation/straight_corners.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "math/saturating.hpp"
#include "triangulation.hpp"

namespace tessik::geometry::triangulation {

namespace {

// Rings of 3 corners have nothing to prune; past 32 corners the pruning is not worth its cost.
constexpr std::size_t MIN_PRUNED_RING = 4;
constexpr std::size_t MAX_PRUNED_RING = 32;
// Up to this many corners a ring's triangulation is not asked which edges it drops.
constexpr std::size_t SMALL_RING = 8;
constexpr double STRAIGHTNESS = 1e-6;
constexpr double SLIVER = 1e-4;
constexpr double CELL_FRACTION = 1e-5;

// Clamps instead of wrapping, so the neighbour of a cell index already at an int64 limit is that
// same cell and not one at the opposite end.
std::int64_t add_saturating(std::int64_t a, std::int64_t d) {
    std::int64_t r;
    if (__builtin_add_overflow(a, d, &r))
        return d > 0 ? std::numeric_limits<std::int64_t>::max()
                     : std::numeric_limits<std::int64_t>::min();
    return r;
}

double length_squared(Vec3d v) {
    return dot(v, v);
}

// Height over the longest side at most SLIVER times that side.
bool sliver(Vec3d a, Vec3d b, Vec3d c) {
    // The lengths are squared and the cross product is side times height, so both sides of the
    // comparison carry one factor of the longest side. With a side of 10 and a height of 0.0005,
    // 100 * 1e-4 = 0.01 is at least 0.005: a sliver.
    const double longest =
        std::max({length_squared(a - c), length_squared(c - b), length_squared(b - a)});
    return longest * SLIVER >= length(cross(b - a, c - a));
}

} // namespace

bool straight_between(Vec3d prev, Vec3d p, Vec3d next) {
    const Vec3d d = next - prev;
    const double l = dot(d, d);
    // Written as a negation so that NaN is refused along with coincident neighbours, before the
    // division by l.
    if (!(l > 0.0)) return false;
    const Vec3d w = p - prev;
    const double t = dot(w, d) / l;
    if (!(t > 0.0 && t < 1.0)) return false;
    return std::sqrt(l) * STRAIGHTNESS >= length(w - d * t);
}

double StraightCorners::cell_for(std::span<const float> xyz) {
    if (xyz.empty()) return 0.0;
    double lo = std::numeric_limits<double>::infinity();
    double hi = -lo;
    for (float v : xyz) {
        lo = std::min(lo, double(v));
        hi = std::max(hi, double(v));
    }
    // Coordinates from 0 to 50 give a cell of 0.0005. An infinite coordinate makes the extent
    // non-finite, which turns the grid off.
    const double cell = CELL_FRACTION * (hi - lo);
    return std::isfinite(cell) && cell > 0.0 ? cell : 0.0;
}

StraightCorners::PositionKey StraightCorners::key_of(Vec3d p) {
    // Corners share a record only when their coordinates have identical bits, so 0.0 and -0.0 are
    // separate positions; the grid still puts them in the same cell.
    return {std::bit_cast<std::uint64_t>(p.x), std::bit_cast<std::uint64_t>(p.y),
            std::bit_cast<std::uint64_t>(p.z)};
}

// Needs cell_ above 0, which the callers check before they get here.
StraightCorners::CellKey StraightCorners::cell_of(Vec3d p) const {
    return {math::saturate_to_i64(std::floor(p.x / cell_)),
            math::saturate_to_i64(std::floor(p.y / cell_)),
            math::saturate_to_i64(std::floor(p.z / cell_))};
}

const StraightCorners::CornerRecord* StraightCorners::record(Vec3d position) const {
    return positions_.find(key_of(position));
}

bool StraightCorners::candidate(const PositionKey& key) const {
    const CornerRecord* r = positions_.find(key);
    return r && r->all_straight && (r->max_ring_len <= SMALL_RING || r->loses_edge);
}

void StraightCorners::note_ring(std::span<const Vec3d> ring, bool keep_all) {
    const std::size_t n = ring.size();
    // A ring outside these limits is still recorded below, with every corner counted as not
    // straight. A corner shared with a triangle is thus kept in the larger rings too.
    const bool eligible = !keep_all && n >= MIN_PRUNED_RING && n <= MAX_PRUNED_RING;
    // A ring of at most 32 corners: flags on the stack, nothing allocated per ring.
    std::array<bool, MAX_PRUNED_RING> straight{};
    bool any_straight = false;
    if (eligible)
        for (std::size_t i = 0; i < n; ++i) {
            straight[i] = straight_between(ring[(i + n - 1) % n], ring[i], ring[(i + 1) % n]);
            any_straight = any_straight || straight[i];
        }
    std::vector<bool> lost;
    // Triangulating is the costly step, so it runs only where its answer can matter. Otherwise
    // lost stays empty, which is why it is bounds-checked below.
    if (eligible && n > SMALL_RING && any_straight) lost = corners_losing_an_edge(ring);
    for (std::size_t i = 0; i < n; ++i) {
        const bool s = eligible && straight[i];
        const bool on_lost_edge = s && i < lost.size() && lost[i];
        const PositionKey key = key_of(ring[i]);
        CornerRecord& r = positions_[key];
        r.all_straight = r.all_straight && s;
        r.loses_edge = r.loses_edge || on_lost_edge;
        // Read before the update: 0 means the position is new, since any ring that reaches this
        // loop has a corner. That puts each position into the grid once.
        const std::size_t old = r.max_ring_len;
        r.max_ring_len = std::max(old, n);
        if (old == 0 && cell_ > 0.0) grid_[cell_of(ring[i])].push_back(key);
    }
}

bool StraightCorners::dissolves(Vec3d p) const {
    const CellKey c = cell_of(p);
    // Any position within one cell edge of p lies in these 27 cells, wherever p sits in its own. A
    // single one that must stay makes p stay.
    for (std::int64_t dx = -1; dx <= 1; ++dx)
        for (std::int64_t dy = -1; dy <= 1; ++dy)
            for (std::int64_t dz = -1; dz <= 1; ++dz) {
                const CellKey near{add_saturating(c[0], dx), add_saturating(c[1], dy),
                                   add_saturating(c[2], dz)};
                const std::vector<PositionKey>* listed = grid_.find(near);
                if (!listed) continue;
                for (const PositionKey& q : *listed)
                    if (!candidate(q)) return false;
            }
    return true;
}

std::optional<std::vector<std::size_t>>
StraightCorners::kept_corners(std::span<const Vec3d> ring) const {
    const std::size_t n = ring.size();
    std::vector<std::size_t> kept;
    kept.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const bool drop = candidate(key_of(ring[i])) && (cell_ == 0.0 || dissolves(ring[i]));
        if (!drop) kept.push_back(i);
    }
    // Fewer than 3 corners span no triangle, so such a ring keeps all of its corners.
    if (kept.size() < 3 || kept.size() == n) return std::nullopt;
    if (kept.size() == 4) {
        // A quad whose first corner is straight within it splits through that corner, never
        // into a triangle of no area.
        const auto at = [&](std::size_t k) { return ring[kept[k % 4]]; };
        for (std::size_t k = 0; k < 4; ++k)
            if (straight_between(at(k + 3), at(k), at(k + 1))) {
                // Turns the list without changing its cyclic order: kept {0, 2, 3, 5} with k = 1
                // becomes {2, 3, 5, 0}, so the indices need not ascend.
                std::rotate(kept.begin(), kept.begin() + std::ptrdiff_t(k), kept.end());
                break;
            }
    }
    return kept;
}

void StraightCorners::settle(std::span<const std::vector<Vec3d>> faces) {
    std::vector<bool> done(faces.size(), false);
    std::vector<Vec3d> reduced;
    // A veto pins corners that neighbouring faces had dropped, which changes their reduced rings
    // too, so passes repeat until one brings no veto. Each repeat has marked at least one more
    // face as done, which bounds the number of passes.
    for (bool vetoed = true; vetoed;) {
        vetoed = false;
        for (std::size_t f = 0; f < faces.size(); ++f) {
            if (done[f]) continue;
            const auto kept = kept_corners(faces[f]);
            if (!kept) continue;
            reduced.clear();
            for (std::size_t k : *kept) reduced.push_back(faces[f][k]);
            const std::size_t l = reduced.size();
            if (l < 4) continue;
            std::vector<std::uint32_t> indices;
            if (l == 4) {
                const auto split = quad_split_3d(reduced[0], reduced[1], reduced[2], reduced[3]);
                indices.assign(split.begin(), split.end());
            } else {
                auto triangles = triangulate_planar_face(reduced, {});
                if (!triangles) continue;
                indices = std::move(*triangles);
            }
            // A ring of l corners without holes splits into l - 2 triangles, so 6 corners must
            // give 12 indices.
            bool veto = indices.size() != 3 * l - 6;
            for (std::size_t t = 0; !veto && t + 2 < indices.size(); t += 3) {
                const std::uint32_t a = indices[t], b = indices[t + 1], c = indices[t + 2];
                if (a >= l || b >= l || c >= l) continue;
                veto = sliver(reduced[a], reduced[b], reduced[c]);
            }
            if (!veto) continue;
            // Pins all corners of the face, not just those of the bad triangle, so that none of
            // them is dropped in a neighbour either.
            for (const Vec3d& p : faces[f]) {
                // Lookup, not insertion: only recorded positions are vetoed.
                if (positions_.find(key_of(p))) positions_[key_of(p)].all_straight = false;
            }
            done[f] = true;
            vetoed = true;
        }
    }
}

} // namespace tessik::geometry::triangulation
