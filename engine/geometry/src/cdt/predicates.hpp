// The segment predicates of the constrained Delaunay triangulation, its one orientation test,
// and the conversion of polygon rings into a planar straight-line graph.
#pragma once

#include "kernel/adaptive.hpp"
#include "tessik/geometry/vec.hpp"

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

namespace tessik::geometry::cdt {

// Positive when a, b, c run counter-clockwise, negative clockwise, zero collinear; exact sign.
inline double orient2d(const Vec2d& a, const Vec2d& b, const Vec2d& c) {
    return kernel::adaptive::orient2d({a.x, a.y}, {b.x, b.y}, {c.x, c.y});
}

// p lies strictly between a and b in (x, then y) order, either way round; false for any NaN.
bool strictly_between(const Vec2d& a, const Vec2d& b, const Vec2d& p);

using Segment = std::pair<std::size_t, std::size_t>;

struct Pslg {
    std::vector<Vec2d> points;
    std::vector<Segment> segments;
};

// The points of every ring of at least three points, concatenated in ring order, and per ring
// its consecutive segments followed by the closing one (first, last). Nothing is merged,
// reordered or tested.
Pslg rings_to_pslg(std::span<const std::vector<Vec2d>> rings);

} // namespace tessik::geometry::cdt
