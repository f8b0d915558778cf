// Settlement of the holes that are cut into an outer ring: exact repeats are dropped, and two
// holes that overlap (one inside another included) refuse the whole cap. Holes that only touch,
// or overlap by less than a millionth of the pair's extent, are accepted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tessik/geometry/vec.hpp"

namespace tessik::geometry::triangulation::hole_overlap {

inline constexpr const char* OVERLAP_MESSAGE = "profile holes overlap; refusing the cap (D3)";
inline constexpr const char* BUDGET_MESSAGE = "profile holes exceed the overlap-check work budget";

// Rings are flat coordinate lists; `keep` names the rings (holes) to be cut and is edited in
// place (removals only). On success `keep` lists each distinct hole once, in its original order.
std::expected<void, std::string> settle_holes(std::span<const std::vector<double>> rings,
                                              std::vector<std::size_t>& keep, std::uint64_t budget);

// Two words per vertex (bit patterns of x + 0.0 and y + 0.0), starting at the smallest vertex and
// walking the direction that gives the lexicographically smaller sequence.
std::vector<std::uint64_t> canonical_key(std::span<const double> ring);

// (min x, min y, max x, max y), NaN skipped; (+inf, +inf, -inf, -inf) for an empty ring.
struct Box {
    double min_x, min_y, max_x, max_y;
};
Box ring_box(std::span<const double> ring);

// Edge i of a ring: vertex i to vertex (i + 1) mod n.
std::pair<Vec2d, Vec2d> edge(std::span<const double> ring, std::size_t i);

struct PairVerdict {
    bool overlap = false;
    std::uint64_t cost = 0;
};
// The toleranced crossing test and interior sampling of one pair of rings.
PairVerdict rings_overlap(std::span<const double> a, const Box& box_a, std::span<const double> b,
                          const Box& box_b);

// True when a sample of P (start vertex or midpoint of a candidate edge) lies strictly inside R
// and farther than `tol` from R's boundary; adds the containment work to `cost`.
bool interior_sample_inside(std::span<const double> p, std::span<const std::size_t> candidates,
                            std::span<const double> r, double tol, const Box& box_r,
                            std::uint64_t& cost);

} // namespace tessik::geometry::triangulation::hole_overlap
