/*
 * Measures each candidate triangle against a capsule axis or a point and writes the outcome
 * through a reference the caller owns. The operators are const yet change that list or record, so
 * it has to start fresh for each separate query. Filtering looks at the closest point alone, not
 * at the whole triangle.
 */
#include "viewer/native_renderer/picking/nearby_visitors.hpp"
#include "viewer/native_bvh/vec3.hpp"

#include "viewer/native_walk/closest_points.hpp"

#include <cmath>

namespace quovix::native_renderer {

namespace {

using native_bvh::vec3::cross;
using native_bvh::vec3::dot;
using native_bvh::vec3::sub;

} // namespace

void WalkContactVisitor::operator()(std::uint32_t slot, const Vec3f& c0, const Vec3f& c1,
                                    const Vec3f& c2) const {
    const auto [ps, pt] = native_walk::segment_triangle(a, b, c0, c1, c2);
    if (!filter(slot, pt)) return;
    const Vec3f gap = sub(ps, pt);
    const float distance = std::sqrt(dot(gap, gap));
    // The negated comparison also refuses a NaN distance. With radius 0.3, a distance of 0.25
    // becomes a contact of depth 0.05.
    if (!(distance < radius - 1e-4f)) return;
    Vec3f normal{};
    if (distance > 1e-6f) {
        normal = {gap[0] / distance, gap[1] / distance, gap[2] / distance};
    } else {
        // The axis touches the triangle: push out along its normal, towards the axis middle.
        normal = picking::normalized_or_zero(cross(sub(c1, c0), sub(c2, c0)));
        const Vec3f middle{(a[0] + b[0]) * 0.5f, (a[1] + b[1]) * 0.5f, (a[2] + b[2]) * 0.5f};
        // The winding may face either way; without the flip the push could go away from the axis
        // middle.
        if (dot(sub(middle, c0), normal) < 0.0f) normal = {-normal[0], -normal[1], -normal[2]};
    }
    // A triangle without area has no normal to push along, so it makes no contact.
    if (normal[0] == 0.0f && normal[1] == 0.0f && normal[2] == 0.0f) return;
    contacts.push_back({slot, radius - distance, normal});
}

void SurfaceDistanceVisitor::operator()(std::uint32_t slot, const Vec3f& c0, const Vec3f& c1,
                                        const Vec3f& c2) const {
    const Vec3f c = native_walk::closest_triangle(point, c0, c1, c2);
    if (picking::state_rejects(words, slot, picking::WALK_REJECT_BITS)) return;
    if (picking::section_clips(clip, c)) return;
    const Vec3f gap = sub(point, c);
    const float distance = std::sqrt(dot(gap, gap));
    // The found flag must be asked first, because an empty record's distance of 0 would turn every
    // triangle away.
    if (distance > max_distance || (record.found && distance >= record.distance)) return;
    const Vec3f n = cross(sub(c1, c0), sub(c2, c0));
    // Without a usable normal the side is undefined, so a sliver is dropped before it can replace
    // the record.
    if (dot(n, n) < 1e-20f) return;
    record = {true, distance, dot(gap, n) < 0.0f ? -distance : distance};
}

} // namespace quovix::native_renderer
