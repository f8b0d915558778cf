// Which batches and instanced groups are worth drawing: the one bounding-sphere test the frame,
// the residency ranking and every CPU query share, its settings, their run-time change through
// the render inbox, and the process-wide switch for coarse far-distance geometry.
#pragma once

#include "viewer/native_renderer/frame/camera_uniform.hpp"
#include "viewer/native_renderer/records.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace quovix::ipc {
class Dispatcher;
}

namespace quovix::native_renderer::culling {

inline constexpr std::string_view CULL_PX_ENV = "QUOVIX_NATIVE_RENDERER_CULL_PX";
inline constexpr std::string_view CULL_FRUSTUM_ENV = "QUOVIX_NATIVE_RENDERER_CULL_FRUSTUM";
inline constexpr std::string_view FAR_LOD_ENV = "QUOVIX_NATIVE_FAR_LOD";
// The residency self-test and the packing experiments each need the far levels off.
inline constexpr std::string_view D29_TEST_ENV = "QUOVIX_NATIVE_D29_TEST";
inline constexpr std::string_view D22_RELOAD_TEST_ENV = "QUOVIX_NATIVE_D22_RELOAD_TEST";
inline constexpr std::string_view D22_STABLE_BATCHES_ENV = "QUOVIX_NATIVE_D22_STABLE_BATCHES";
inline constexpr std::string_view D27_LEGACY_CHUNKS_ENV = "QUOVIX_NATIVE_D27_LEGACY_CHUNKS";

// The largest pixel threshold a run-time change may set.
inline constexpr float MAX_MIN_PX = 64.0f;

struct CullSettings {
    // The smallest on-screen size drawn, in pixels; anything not above 0 turns the test off.
    float min_px = 0.0f;
    bool frustum = true;

    // QUOVIX_NATIVE_RENDERER_CULL_PX as an f32 (unset, unreadable, negative, infinite or NaN:
    // 0; no upper bound), and the frustum test unless QUOVIX_NATIVE_RENDERER_CULL_FRUSTUM is
    // exactly "0". Read afresh at every call: the renderer reads it once, when it is built.
    static CullSettings from_env();

    bool operator==(const CullSettings&) const = default;
};

// "CullSettings { min_px: 2.5, frustum: true }".
std::string debug_text(const CullSettings& settings);

// True when the sphere need not be drawn: outside one of the frustum's six planes (when
// `frustum`), or smaller on screen than `min_px` pixels (when `min_px` > 0). `centre` is in the
// frame of `view_proj` (column-major, clip depth 0 to 1); `projection_scale` is the projection's
// vertical scale (the cotangent of half the vertical field of view, or the orthographic factor
// from world units to normalised device units); `pixel_scale` the viewport's height in pixels.
// A sphere straddling a plane is kept. Runs for every batch of every frame: allocates nothing
// and leaves at the first plane that rejects.
bool sphere_culled(const Vec3& centre, float radius, const Mat4& view_proj, bool frustum,
                   bool orthographic, float projection_scale, float pixel_scale, float min_px);
// `min_px` clamped to 0..MAX_MIN_PX as a run-time change stores it (NaN: 0).
float clamp_min_px(float min_px);

using Status = std::expected<void, std::string>;

// Sends the new settings to the renderer thread, `min_px` clamped: fails only with the
// render inbox's three texts, and then nothing changes.
Status cull(bool frustum, float min_px);

// The renderer thread's side of the Cull command: `stored` becomes `next` whole, and the change
// is logged as "native cull " followed by its debug text.
void replace_settings(CullSettings& stored, const CullSettings& next);

// The body of "native_spike_cull" {minPx, frustum}: calls cull, replies null or its failure.
void register_commands(ipc::Dispatcher& dispatcher);

} // namespace quovix::native_renderer::culling

namespace quovix::native_renderer::packing {

// Whether coarse far-distance geometry is built at all; decided on first use, then fixed for
// the process (packing workers, load workers and the renderer thread read it).
bool far_lod_enabled();
// The same decision read afresh: off when QUOVIX_NATIVE_FAR_LOD is exactly "0", when the
// residency self-test runs (QUOVIX_NATIVE_D29_TEST exactly "1"), or when any of
// QUOVIX_NATIVE_D22_RELOAD_TEST, QUOVIX_NATIVE_D22_STABLE_BATCHES and
// QUOVIX_NATIVE_D27_LEGACY_CHUNKS is present, whatever its value.
bool far_lod_from_env();

} // namespace quovix::native_renderer::packing
