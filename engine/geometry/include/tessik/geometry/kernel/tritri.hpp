// The exact triangle-triangle intersection's vocabulary: its four outcomes and the exact
// conversion of its f64 input.
#pragma once

#include <optional>
#include <variant>

#include "tessik/geometry/kernel.hpp"
#include "tessik/geometry/kernel/rational.hpp"

namespace tessik::geometry::kernel::tritri {

struct NoIntersection {};
struct PointHit {
    ImplicitPoint point;
};
// The endpoints in the fixed order both operands' records keep.
struct SegmentHit {
    ImplicitPoint p;
    ImplicitPoint q;
};
// The triangles lie in one plane, or count as coplanar within the near band.
struct Coplanar {};

// Tag = variant index: none 0, point 1, segment 2, coplanar 3.
using TriTriIntersection = std::variant<NoIntersection, PointHit, SegmentHit, Coplanar>;

// The point as exact rationals; nothing when a coordinate is not finite.
std::optional<rational::ExactPoint> exact_vector(const Point3& p);

} // namespace tessik::geometry::kernel::tritri
