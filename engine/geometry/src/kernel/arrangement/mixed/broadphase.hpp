// The broad phase among the segments or points filed on one source triangle: float boxes from
// interval lambdas, a box hierarchy over the items that have one, and a plain list of those that
// have none, which every query returns. Nothing here decides; a missing box only widens the
// candidate set, so no true candidate is ever lost.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "kernel.hpp"
#include "kernel/broadphase.hpp"
#include "kernel/interval.hpp"

namespace tessik::geometry::kernel::arrangement::mixed::broadphase {

using kernel::broadphase::Aabb;

struct Candidates {
    // Over the boxes of the bounded items; its item m is the m-th bounded item.
    Bvh bvh;
    // Input indices of the items with a box, ascending.
    std::vector<std::size_t> bounded;
    // Input indices of the items without a box, ascending.
    std::vector<std::size_t> unbounded;
    // The input, whole: entry i is item i's query box.
    std::vector<std::optional<Aabb>> boxes;

    static Candidates from_boxes(std::vector<std::optional<Aabb>> boxes);

    // Input indices, ascending and without repeats, of the items whose box overlaps the query
    // (closed: touching counts), and of every item without a box; every index for no query.
    std::vector<std::size_t> overlapping(const std::optional<Aabb>& query) const;

    // The box of a point whose defining f64 values are all finite; nothing otherwise.
    static std::optional<Aabb> points(const ImplicitPoint& p);
    // The box of the segment between two such points; nothing when either is not finite.
    static std::optional<Aabb> unvalidated(const ImplicitPoint& a, const ImplicitPoint& b);
};

// A box enclosing both points, each quotient bound moved one f64 outward; nothing when a
// denominator interval is not finite or contains zero, or a bound or quotient is not finite.
// For one point pass its lambda twice.
std::optional<Aabb> segment_bounds(const interval::IntervalLambda& p,
                                   const interval::IntervalLambda& q);

} // namespace tessik::geometry::kernel::arrangement::mixed::broadphase
