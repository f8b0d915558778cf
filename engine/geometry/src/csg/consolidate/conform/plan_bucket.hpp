// Plan for one coplanar bucket: a 2D frame in its plane plus either clean polygon regions covering
// the union of its triangles or, failing that, the triangles themselves ("raw"). Planning builds
// it, seam conformity edits its working rings and raw triangles, and emission turns it into mesh
// triangles.
//
// Frame: U = normalise(n x h), V = normalise(n x U), where h is the coordinate axis of n's smallest
// component. (U, V, n) is right-handed, hence a counter-clockwise turn in (x, y) also looks
// counter-clockwise when viewed from n's side. Projection: p -> ((p - o) . U, (p - o) . V); lift:
// (x, y) -> o + x U + y V.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "csg/consolidate/buckets.hpp"
#include "csg/consolidate/ring_ops.hpp"

namespace tessik::geometry::csg::consolidate::plan {

// The union input of a bucket whose triangles are not exactly coplanar, kept so that recovery
// can re-plan the bucket in separated, certified groups.
struct RetryGeometry {
    // The ring of the bucket's first triangle.
    std::vector<ring_ops::Ring> subject;
    // The rings of the other triangles, in bucket order.
    std::vector<ring_ops::Ring> clip;
    // The sum of the projected areas of the bucket's triangles.
    double reference_area = 0.0;
};

} // namespace tessik::geometry::csg::consolidate::plan

namespace tessik::geometry::csg::consolidate::conform {

using ring_ops::Point2d;
using ring_ops::Ring;
using Triangle3 = std::array<Point3d, 3>;

struct CachedTriangulation {
    std::vector<Point2d> points;
    // Three per triangle.
    std::vector<std::size_t> indices;
};

struct PlanRegion {
    Ring outer;
    std::vector<Ring> holes;
    // Copies of `outer` and `holes` that seam conformity may change.
    Ring working_outer;
    std::vector<Ring> working_holes;
    std::vector<ring_ops::Welded> outer_welds;
    std::vector<std::vector<ring_ops::Welded>> hole_welds;
    // Filled by the first emission from `outer` and `holes`.
    std::optional<CachedTriangulation> cached;
    // Set by seam conformity when a working ring changed.
    bool changed = false;

    static PlanRegion from_shapes(ring_ops::regions::CleanShape&& shape);
};

struct PlanBucket {
    std::vector<Triangle3> raw;
    std::vector<PlanRegion> regions;
    // Set by seam conformity when a raw triangle was split at another plan's vertex.
    std::optional<std::vector<Triangle3>> conformed_raw;
    std::optional<plan::RetryGeometry> retry;
    Point3d normal{};
    Point3d origin{};
    Point3d u{};
    Point3d v{};
    // The bucket's number in key order (or the number recovery assigned).
    std::uint32_t bucket_index = 0;

    // Sets `normal`, `origin`, `u` and `v`; the normal is kept as given.
    void set_frame(const Point3d& n, const Point3d& o);
    Point2d project(const Point3d& p) const;
    Point3d lift(const Point2d& q) const;

    // Back to the planned state: no conformed raw triangles, working rings equal to the planned
    // rings, changed flags clear. Cached triangulations stay.
    void reset_for_retry();
};

} // namespace tessik::geometry::csg::consolidate::conform
