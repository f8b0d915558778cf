// The exact triangle-triangle intersection's vocabulary: its four outcomes and the exact
// conversion of its f64 input.
#pragma once

#include <optional>
#include <variant>

#include "kernel.hpp"
#include "kernel/near_band.hpp"
#include "kernel/rational.hpp"
#include "kernel/soup.hpp"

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
// Both triangles share a plane, exactly or up to the near band.
struct Coplanar {};

// Tag = variant index: none 0, point 1, segment 2, coplanar 3.
using TriTriIntersection = std::variant<NoIntersection, PointHit, SegmentHit, Coplanar>;

// How triangle a meets triangle b. Pairs that lie in one plane, or within each other's near band
// of their own scale, are Coplanar and left to the caller's coplanar path. With a scope (the near
// band of the operands concerned) a pair whose exact normals are parallel and that lies within
// the scope's band is Coplanar too; proving that charges one budget unit, and a refused charge
// skips the proof. Never fails: the outcome is always one of the four.
TriTriIntersection tri_tri_intersection_scoped(const Tri& a, const Tri& b,
                                               std::optional<NearBand> scope);

// Triangle t against the plane of triangle p, by exact orientation: the part of t on that plane
// (Segment, with Point for a lone touching corner), Coplanar when all of t lies on it, and
// NoIntersection when t lies strictly on one side.
TriTriIntersection plane_interval(const Tri& t, const Tri& p);

// (t1 - t0) x (t2 - t0) in exact rationals.
rational::ExactPoint exact_plane_normal(const Tri& t);
// Both vectors non-zero and on one line through the origin.
bool parallel_normals(const rational::ExactPoint& u, const rational::ExactPoint& v);

// The point as exact rationals; nothing when a coordinate is not finite.
std::optional<rational::ExactPoint> exact_vector(const Point3& p);

} // namespace tessik::geometry::kernel::tritri
