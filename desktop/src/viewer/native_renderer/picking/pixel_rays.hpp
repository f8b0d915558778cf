// The 3D point under a window pixel: the ray through the pixel cast into the CPU scene (model
// and section caps, with the picking rule, so that what is hit agrees with what is drawn), the
// nearer point of a point cloud taking its place, the hit snapped to a feature vertex or edge
// within 12 screen pixels, and the hit in the automation API's `RayInfo` form. Pure over the
// camera, the window layout and a scene cast; NativeRenderer's `cast_ray_pixel`, `snap_at` and
// `ray_info_at` (pixel_queries.cpp) fill those in from its own state.
#pragma once

#include "viewer/native_points/point_set.hpp"
#include "viewer/native_renderer/camera/camera.hpp"
#include "viewer/native_renderer/picking/scene_geometry.hpp"
#include "viewer/native_renderer/picking/snap_kind.hpp"
#include "viewer/native_renderer/records.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace quovix::native_renderer::layout {
struct Layout;
}

namespace quovix::native_renderer::picking {

// The screen size of the snap tolerance, in surface pixels.
inline constexpr float SNAP_TOLERANCE_PX = 12.0f;

// The result of `snap_at`: the hit under the pixel, the snapped point and what it snapped to.
struct SnapHit {
    SceneHit hit;
    Vec3f point{};
    SnapKind kind = SnapKind::Face;
};

// (origin, unit direction) -> the nearest accepted hit of the scene; none on a miss.
using SceneCast = FunctionRef<std::optional<SceneHit>(const Vec3f&, const Vec3f&)>;

// The centre of the integer pixel holding (x, y): floor + 0.5 on both axes, so that every
// position inside one pixel casts the same ray.
std::array<float, 2> pixel_centre(float x, float y);

// The scene size of 12 screen pixels at depth `distance` (the camera's distance instead in
// orthographic views): tan(fov_y / 2) x 2d / max(viewport height, 1) x 12.
float snap_tolerance(const camera::Camera& camera, std::uint32_t viewport_height, float distance);

// Offers a point-cloud point `p` of `slot` to the running result: it replaces the result when
// it lies in front of the ray's origin (t > 0) and strictly nearer than the result, and is then
// stored as a point hit (no normal, every corner the point, no feature edges).
void offer_point_hit(std::optional<SceneHit>& result, const Vec3f& origin, const Vec3f& direction,
                     const Vec3f& p, std::uint32_t slot);

// What the point clouds hold under one pixel: the camera's view-projection, the pixel and the
// viewport rectangle in surface pixels, and the pick radius (half the point size).
struct PointPick {
    std::array<float, 16> view_projection{};
    std::array<float, 2> pixel{};
    native_points::Viewport viewport;
    float radius = 0.5f;
};

// Offers each chunk's point under the pixel to `result` (offer_point_hit) along the ray. A
// chunk whose state word (`words` by slot) hides, isolates out, x-rays, deletes or replaces it
// is skipped whole; of the others a point counts when its class is shown and `accept` takes
// the chunk's slot at its position.
void offer_point_chunks(std::optional<SceneHit>& result, const Vec3f& origin,
                        const Vec3f& direction, const PointPick& pick,
                        const native_points::PointSet& points,
                        std::span<const std::uint32_t> words, Accept accept);

// The ray through window pixel (x, y) of the layout's viewport cast with `cast`; none when the
// camera gives no ray or nothing is hit.
std::optional<SceneHit> cast_pixel(const camera::Camera& camera, const layout::Layout& layout,
                                   float x, float y, SceneCast cast);

// The hit under the pixel's centre snapped within `snap_tolerance` of its distance.
std::optional<SnapHit> snap_pixel(const camera::Camera& camera, const layout::Layout& layout,
                                  float x, float y, SceneCast cast);

// Where the instance probe looks: the window pixel of scene point `p` under `view_projection`
// (column-major) in the viewport rectangle (left, top, width, height), or none when `p` lies
// behind the eye, outside the depth range or outside the central 95 % of the viewport on
// either axis.
std::optional<std::array<float, 2>> probe_pixel(const std::array<float, 16>& view_projection,
                                                const std::array<float, 4>& viewport,
                                                const Vec3f& p);

// A pixel's cast: window pixel (x, y) -> the hit there, none on a miss.
using PixelCast = FunctionRef<std::optional<SceneHit>(float, float)>;

// An occurrence the probe found: its pixel and its slot.
struct ProbedInstance {
    float x = 0.0f;
    float y = 0.0f;
    std::uint32_t slot = 0;
};

// The first occurrence (groups and occurrences in list order) whose template centre has a
// `probe_pixel` and whose own slot `cast` hits at that pixel; an occurrence hidden behind
// another element is passed over.
std::optional<ProbedInstance> probe_instances(const SceneGeometry& scene,
                                              const std::array<float, 16>& view_projection,
                                              const std::array<float, 4>& viewport, PixelCast cast);

// "vertex", "edge", "face": the automation API's names of the kinds.
std::string_view ray_snap_kind(SnapKind kind);

// The automation record of a snap whose element is (model id, express id).
RayInfo ray_info(const SnapHit& snap, std::pair<std::uint32_t, std::uint32_t> element);

} // namespace quovix::native_renderer::picking
