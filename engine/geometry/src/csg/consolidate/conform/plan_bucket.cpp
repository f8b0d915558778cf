/*
 * Carries points between space and a bucket's plane, and keeps the working rings of its regions
 * apart from the planned ones. The frame must be set before points are projected or lifted. A
 * reset copies the planned rings back over the working ones.
 */
#include "csg/consolidate/conform/plan_bucket.hpp"

#include <cmath>

namespace tessik::geometry::csg::consolidate::conform {

namespace {

Point3d cross(const Point3d& a, const Point3d& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

Point3d normalised(const Point3d& a) {
    const double l = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    return {a[0] / l, a[1] / l, a[2] / l};
}

} // namespace

PlanRegion PlanRegion::from_shapes(ring_ops::regions::CleanShape&& shape) {
    PlanRegion region;
    region.outer = std::move(shape.outer);
    region.holes = std::move(shape.holes);
    // Copied from the region, because the shape's own rings have just been moved out.
    region.working_outer = region.outer;
    region.working_holes = region.holes;
    region.outer_welds = std::move(shape.outer_welds);
    region.hole_welds = std::move(shape.hole_welds);
    return region;
}

void PlanBucket::set_frame(const Point3d& n, const Point3d& o) {
    const double ax = std::fabs(n[0]), ay = std::fabs(n[1]), az = std::fabs(n[2]);
    // The axis of the smallest component is never parallel to a non-zero n, so the cross product
    // has a length to divide by. Ties prefer x, then y: n = (0, 0, 1) takes h = (1, 0, 0), giving
    // u = (0, 1, 0) and v = (-1, 0, 0).
    Point3d h{0.0, 0.0, 1.0};
    if (ax <= ay && ax <= az)
        h = {1.0, 0.0, 0.0};
    else if (ay <= az)
        h = {0.0, 1.0, 0.0};
    normal = n;
    origin = o;
    u = normalised(cross(n, h));
    v = normalised(cross(n, u));
}

// The offset along the normal is dropped, so lifting the result gives the nearest point of the
// plane.
Point2d PlanBucket::project(const Point3d& p) const {
    const Point3d d = {p[0] - origin[0], p[1] - origin[1], p[2] - origin[2]};
    return {d[0] * u[0] + d[1] * u[1] + d[2] * u[2], d[0] * v[0] + d[1] * v[1] + d[2] * v[2]};
}

Point3d PlanBucket::lift(const Point2d& q) const {
    return {origin[0] + q[0] * u[0] + q[1] * v[0], origin[1] + q[0] * u[1] + q[1] * v[1],
            origin[2] + q[0] * u[2] + q[1] * v[2]};
}

// `cached` can stay because it is made from the planned rings, which are untouched here.
void PlanBucket::reset_for_retry() {
    conformed_raw.reset();
    for (PlanRegion& region : regions) {
        region.working_outer = region.outer;
        region.working_holes = region.holes;
        region.changed = false;
    }
}

} // namespace tessik::geometry::csg::consolidate::conform
