/*
 * Turns a window pixel into a camera ray, hands it to the caller's scene cast and refines or
 * reports the hit. Snapping runs in a fixed order: pixel centre, cast, tolerance at the hit's
 * distance, then the move to a feature. Point-cloud hits compete with triangle hits through one
 * shared optional result that keeps the smallest t. The instance probe goes the other way,
 * projecting a world point to a pixel and casting back to confirm it.
 */
#include "viewer/native_renderer/picking/pixel_rays.hpp"

#include "viewer/native_renderer/frame/camera_uniform.hpp"
#include "viewer/native_renderer/layout.hpp"

#include <algorithm>
#include <cmath>

namespace quovix::native_renderer::picking {

std::array<float, 2> pixel_centre(float x, float y) {
    // Every position inside a pixel gives the same ray: 10.2 and 10.9 both become 10.5.
    return {std::floor(x) + 0.5f, std::floor(y) + 0.5f};
}

float snap_tolerance(const camera::Camera& camera, std::uint32_t viewport_height, float distance) {
    // An orthographic view has one scale at every depth, set by the camera distance, so the hit's
    // distance must not enter.
    const float d = camera.orthographic ? camera.distance : distance;
    // The height of the view at d, divided by the pixel rows, is the world size of one pixel. A 90
    // degree field of view, d = 10 and 1000 rows give 0.02 per pixel, which is then multiplied by
    // the pixel tolerance.
    return std::tan(camera.fov_y / 2.0f) * 2.0f * d / std::max(float(viewport_height), 1.0f) *
           SNAP_TOLERANCE_PX;
}

void offer_point_hit(std::optional<SceneHit>& result, const Vec3f& origin, const Vec3f& direction,
                     const Vec3f& p, std::uint32_t slot) {
    // The point need not lie on the ray, so t is its projection onto the direction. It compares
    // with a triangle's distance only when the direction has unit length.
    const float t = (p[0] - origin[0]) * direction[0] + (p[1] - origin[1]) * direction[1] +
                    (p[2] - origin[2]) * direction[2];
    // Refuses points at or behind the origin, and NaN.
    if (!(t > 0.0f)) return;
    // On equal t the earlier result stays.
    if (result && !(t < result->t)) return;
    SceneHit hit;
    hit.slot = slot;
    hit.t = t;
    hit.point = p;
    hit.normal = {0.0f, 0.0f, 0.0f};
    // A point has no face: equal corners, a zero normal and no marked edges leave later steps no
    // position other than p.
    hit.triangle = {p, p, p};
    hit.edges = {false, false, false};
    result = hit;
}

void offer_point_chunks(std::optional<SceneHit>& result, const Vec3f& origin,
                        const Vec3f& direction, const PointPick& pick,
                        const native_points::PointSet& points,
                        std::span<const std::uint32_t> words, Accept accept) {
    constexpr std::uint32_t UNPICKABLE = HIDDEN_BIT | ISOLATED_OUT_BIT | XRAY_BIT |
                                         CONTEXT_XRAY_BIT | DELETED_BIT | REPLACED_BIT;
    const native_points::ClassMask& classes = points.style().classes;
    for (const native_points::DrawnChunk& drawn : points.chunks()) {
        const std::uint32_t slot = drawn.entity;
        // Drops the whole chunk before any of its points is tested; a slot beyond the table goes
        // on.
        if (slot < words.size() && (words[slot] & UNPICKABLE) != 0) continue;
        // The rule goes into the chunk's search because filtering its single answer afterwards
        // would lose other acceptable points of the chunk. The low byte of the attributes is the
        // point's class.
        const auto kept = [&](const native_points::Point& p) {
            return native_points::class_visible(classes, std::uint8_t(p.attributes & 0xFFu)) &&
                   accept(slot, Vec3f{p.x, p.y, p.z});
        };
        if (const auto p = drawn.chunk.hit(pick.view_projection, pick.pixel, pick.viewport,
                                           pick.radius, kept))
            offer_point_hit(result, origin, direction, *p, slot);
    }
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
    // The tolerance depends on where the ray landed, so it can only be worked out after the cast.
    const float tolerance = snap_tolerance(camera, layout.viewport_height(), hit->t);
    const SnappedPoint snapped = snap_to_features(*hit, tolerance);
    return SnapHit{*hit, snapped.point, snapped.kind};
}

std::optional<std::array<float, 2>>
probe_pixel(const std::array<float, 16>& m, const std::array<float, 4>& viewport, const Vec3f& p) {
    std::array<float, 4> clip{};
    for (int r = 0; r < 4; ++r)
        clip[r] = m[r] * p[0] + m[4 + r] * p[1] + m[8 + r] * p[2] + m[12 + r];
    // At or behind the eye the division below would fail or mirror the point.
    if (!(clip[3] > 0.0f)) return std::nullopt;
    // The 0.95 limit applied next keeps the pixel at least 2.5 percent of the viewport's size away
    // from each border, since 0.95 * 0.5 + 0.5 = 0.975.
    const float nx = clip[0] / clip[3], ny = clip[1] / clip[3], nz = clip[2] / clip[3];
    // Negated comparisons, so that a NaN is refused too.
    if (!(std::fabs(nx) <= 0.95f) || !(std::fabs(ny) <= 0.95f) || !(nz >= 0.0f) || !(nz <= 1.0f))
        return std::nullopt;
    const auto [left, top, width, height] = viewport;
    // In an 800 by 600 viewport at the origin, nx = 0 and ny = 0.5 give pixel (400, 150); y is
    // turned over because rows count from the top.
    return std::array<float, 2>{left + width * (nx * 0.5f + 0.5f),
                                top + height * (1.0f - (ny * 0.5f + 0.5f))};
}

std::optional<ProbedInstance> probe_instances(const SceneGeometry& scene,
                                              const std::array<float, 16>& view_projection,
                                              const std::array<float, 4>& viewport,
                                              PixelCast cast) {
    for (const InstancedGeometry& group : scene.instanced) {
        const GeometryBounds& b = group.template_geometry.bounds;
        const Vec3f centre{(b.min[0] + b.max[0]) * 0.5f, (b.min[1] + b.max[1]) * 0.5f,
                           (b.min[2] + b.max[2]) * 0.5f};
        for (const InstanceEntry& occurrence : group.instances) {
            // The bounds belong to the shared template, so each occurrence's matrix has to place
            // the centre in the scene.
            const Vec3f w = transform_point(occurrence.matrix, centre);
            const auto pixel = probe_pixel(view_projection, viewport, w);
            if (!pixel) continue;
            const std::optional<SceneHit> hit = cast((*pixel)[0], (*pixel)[1]);
            // The centre may be covered by another element or lie in an opening, so a pixel counts
            // only when the cast returns this very slot. The first one confirmed ends the search.
            if (hit && hit->slot == occurrence.slot)
                return ProbedInstance{(*pixel)[0], (*pixel)[1], occurrence.slot};
        }
    }
    return std::nullopt;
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
    // The distance, point and normal describe the raw hit; only snap_point carries the moved
    // position, so the distance does not measure to it.
    info.distance = snap.hit.t;
    info.point = snap.hit.point;
    info.normal = snap.hit.normal;
    info.snap_kind = std::string(ray_snap_kind(snap.kind));
    info.snap_point = snap.point;
    return info;
}

} // namespace quovix::native_renderer::picking
