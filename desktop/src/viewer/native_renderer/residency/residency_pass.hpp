// The pure pieces of the per-frame residency pass (residency_pass.cpp): the projection figures it
// ranks entries by, the detail-level choice of a chunk's levels and of an instanced group's far
// levels, the margin test that keeps entries just outside the view loaded, and the readings of
// its two numeric settings. Nothing here touches the GPU or the renderer.
#pragma once

#include "viewer/native_renderer/camera/camera.hpp"
#include "viewer/native_renderer/frame/camera_uniform.hpp"
#include "viewer/native_renderer/records.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace quovix::native_renderer::residency_pass {

inline constexpr std::string_view LOG_TARGET = "app_lib::native_renderer::residency";
inline constexpr std::string_view FAR_LOD_PX_ENV = "QUOVIX_NATIVE_FAR_LOD_PX";
inline constexpr std::string_view MARGIN_ENV = "QUOVIX_NATIVE_RENDERER_RESIDENCY_MARGIN";

// Per pass: eviction stops this long after its first eviction, reloading this long after its
// first reload, and reloading also once this many bytes came back (the first may be larger).
inline constexpr std::chrono::milliseconds EVICT_TIME{2};
inline constexpr std::chrono::milliseconds RELOAD_TIME{3};
inline constexpr std::uint64_t RELOAD_BYTES = std::uint64_t{48} << 20;
// Detail selected while resident within this many whole seconds may stay, within the smallest of
// a quarter of the budget, what the budget leaves and this many bytes.
inline constexpr std::int64_t WARM_SECONDS = 5;
inline constexpr std::uint64_t WARM_MAX_BYTES = std::uint64_t{512} << 20;
// A level within this factor of the size limit stays wanted (no flicker between two levels).
inline constexpr float HYSTERESIS = 1.25f;

inline constexpr std::string_view NO_INDEX_BATCHES = "No index-bearing spill batches to test";
inline constexpr std::string_view INDEX_BATCHES_NOT_RELOADED =
    "Spilled index batches did not reload";
inline constexpr std::string_view POINTS_OVER_BUDGET =
    "Full-resolution point cloud exceeds the active GPU geometry budget";

// QUOVIX_NATIVE_FAR_LOD_PX as the pass reads it: a decimal f32 (none, unreadable or not finite:
// 1), clamped to [0, 16].
float parse_far_lod_pixels(std::optional<std::string_view> text);
// QUOVIX_NATIVE_RENDERER_RESIDENCY_MARGIN: a decimal f32 (none or unreadable: 0.6), negative or
// NaN raised to 0, no upper limit.
float parse_residency_margin(std::optional<std::string_view> text);

// What one pass ranks and tests every entry by.
struct Projection {
    Mat4 view_proj{};
    float p00 = 1.0f; // horizontal and vertical projection scales
    float p11 = 1.0f;
    Vec3 eye{};
    bool orthographic = false;
    // The world length covering the far-level pixel size: per unit of distance in perspective,
    // absolute in orthographic views.
    float size_scale = 0.0f;
};

// The figures for `camera` drawn at `aspect` into a viewport `viewport_height` pixels high.
Projection projection(const camera::Camera& camera, float aspect, std::uint32_t viewport_height,
                      float far_lod_px);
// The distance from the eye to the sphere's surface, 0 from inside it.
float sphere_distance(const Projection& p, const Vec3& centre, float radius);
// The world length the far-level pixel size covers at distance `d`.
float size_limit(const Projection& p, float d);
// Whether the sphere lies inside the view widened by `margin` (in normalised device units); a
// perspective eye inside the sphere counts as near.
bool margin_near(const Projection& p, const Vec3& centre, float radius, float margin);

// The level a chunk wants: the highest (coarsest) whose threshold is at most `limit`, 0 when
// none; a coarser level wanted before (`previous`) stays while its threshold is within the
// hysteresis of `limit`, so moving to finer detail waits and moving to coarser happens at once.
std::size_t wanted_level(std::span<const float> thresholds, std::optional<std::size_t> previous,
                         float limit);
// The level drawn for a wanted `choice`: the first from `choice` on that has geometry, else the
// nearest below it that has, else `choice` itself.
std::size_t drawn_level(const std::vector<bool>& has_geometry, std::size_t choice);
// An instanced group's far level: the highest whose threshold is at most `limit`, none when no
// level qualifies; the previous level stays when the choice is finer (or none) and the previous
// threshold is within the hysteresis of `limit`.
std::optional<std::size_t> far_level_choice(std::span<const float> thresholds,
                                            std::optional<std::size_t> previous, float limit);

} // namespace quovix::native_renderer::residency_pass
