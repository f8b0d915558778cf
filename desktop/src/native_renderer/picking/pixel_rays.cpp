/*
 * Turns a viewport pixel into a scene hit through a cast function given by the caller, snaps the
 * hit to a nearby feature and packs the result for reporting. Snapping centres the pixel, casts,
 * derives a world-space tolerance from the hit distance and then looks for a feature; a missing
 * ray or hit ends the chain with no result. Point hits take a separate path, where each candidate
 * competes with the nearest hit so far.
 */
#include "native_renderer/picking/pixel_rays.hpp"

#include "native_renderer/layout.hpp"

#include <algorithm>
#include <cmath>

namespace quovix::native_renderer::picking {

std::array<float, 2> pixel_centre(float x, float y) {
    // Positions 10.2 and 10.9 both become 10.5, so movement within one pixel casts the same ray.
    return {std::floor(x) + 0.5f, std::floor(y) + 0.5f};
}

float snap_tolerance(const camera::Camera& camera, std::uint32_t viewport_height, float distance) {
    // Under orthographic projection the size of a pixel does not change with depth, so the
    // camera's own distance replaces the hit's.
    const float d = camera.orthographic ? camera.distance : distance;
    // The visible height at d divided by the pixel rows is the world size of one pixel: a 90
    // degree field of view, d = 10 and 1000 rows give 0.02. The lower bound of 1 avoids dividing
    // by zero.
    return std::tan(camera.fov_y / 2.0f) * 2.0f * d / std::max(float(viewport_height), 1.0f) *
           SNAP_TOLERANCE_PX;
}

void offer_point_hit(std::optional<SceneHit>& result, const Vec3f& origin, const Vec3f& direction,
                     const Vec3f& p, std::uint32_t slot) {
    // Projects the point onto the ray; t is a distance only if the direction has unit length. The
    // sideways offset from the ray is not tested here.
    const float t = (p[0] - origin[0]) * direction[0] + (p[1] - origin[1]) * direction[1] +
                    (p[2] - origin[2]) * direction[2];
    // The negated tests also reject a NaN, and on a tie the earlier hit stays.
    if (!(t > 0.0f)) return;
    if (result && !(t < result->t)) return;
    SceneHit hit;
    hit.slot = slot;
    hit.t = t;
    hit.point = p;
    // A point has no surface, so the normal is zero, the triangle collapses to the point and no
    // edge is flagged.
    hit.normal = {0.0f, 0.0f, 0.0f};
    hit.triangle = {p, p, p};
    hit.edges = {false, false, false};
    result = hit;
}

std::optional<SceneHit> cast_pixel(const camera::Camera& camera, const layout::Layout& layout,
                                   float x, float y, SceneCast cast) {
    const std::optional<camera::CameraRay> ray = camera.ray_through(x, y, layout);
    if (!ray) return std::nullopt;
    return cast(ray->origin, ray->direction);
}

std::optional<SnapHit> snap_pixel(const camera::Camera& camera, const layout::Layout& layout,
                                  float x, float y, SceneCast cast) {
    const auto [cx, cy] = pixel_centre(x, y);
    const std::optional<SceneHit> hit = cast_pixel(camera, layout, cx, cy, cast);
    if (!hit) return std::nullopt;
    const float tolerance = snap_tolerance(camera, layout.viewport_height(), hit->t);
    const SnappedPoint snapped = snap_to_features(*hit, tolerance);
    return SnapHit{*hit, snapped.point, snapped.kind};
}

std::string_view ray_snap_kind(SnapKind kind) {
    switch (kind) {
    case SnapKind::Vertex:
        return "vertex";
    case SnapKind::Edge:
        return "edge";
    case SnapKind::Face:
        return "face";
    }
    return "face";
}

RayInfo ray_info(const SnapHit& snap, std::pair<std::uint32_t, std::uint32_t> element) {
    RayInfo info;
    info.model = element.first;
    info.entity = element.second;
    info.distance = snap.hit.t;
    info.point = snap.hit.point;
    info.normal = snap.hit.normal;
    info.snap_kind = std::string(ray_snap_kind(snap.kind));
    info.snap_point = snap.point;
    return info;
}

} // namespace quovix::native_renderer::picking
