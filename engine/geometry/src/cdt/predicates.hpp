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

// (3 + 16 eps) eps with eps = 2^-53: the error bound of the orientation filter.
inline constexpr double CCW_FILTER_BOUND = (3.0 + 16.0 * 0x1p-53) * 0x1p-53;

// Positive when a, b, c run counter-clockwise, negative clockwise, zero collinear; exact sign.
// The kernel's floating-point filter is repeated here, inline, so that the tests it decides
// (nearly all of them) cost no call; they answer the value the kernel would. The rest go to
// the kernel, which decides them exactly.
inline double orient2d(const Vec2d& a, const Vec2d& b, const Vec2d& c) {
    const double detleft = (a.x - c.x) * (b.y - c.y);
    const double detright = (a.y - c.y) * (b.x - c.x);
    const double det = detleft - detright;
    double detsum;
    if (detleft > 0.0) {
        if (detright <= 0.0) return det;
        detsum = detleft + detright;
    } else if (detleft < 0.0) {
        if (detright >= 0.0) return det;
        detsum = -detleft - detright;
    } else {
        if (detleft == 0.0 && detright == 0.0) return det;
        return kernel::adaptive::orient2d({a.x, a.y}, {b.x, b.y}, {c.x, c.y});
    }
    const double errbound = CCW_FILTER_BOUND * detsum;
    if (det >= errbound || -det >= errbound) return det;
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
