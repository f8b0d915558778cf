// Section caps: where a section plane meets an element's triangles, the cut segments are
// joined into closed outlines in the plane and filled with triangles, so cut elements do not
// look hollow. Segment collection walks the CPU scene geometry's hierarchies on the renderer
// thread; triangulation and the cap buffer are built by a pool job that a newer section cancels
// between elements and between scan slabs. Pure code, no GPU.
#pragma once

#include "viewer/native_renderer/picking/scene_geometry.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

namespace quovix::native_section {

using Vec3f = std::array<float, 3>;
using Mat4f = std::array<float, 16>; // column-major, acting on column vectors

// The kept half-space is dot(normal, p) <= d.
struct Plane {
    Vec3f normal{};
    float d = 0.0f;
};

struct Segment {
    Vec3f p0{};
    Vec3f p1{};
};

// Wound CCW as seen from the side the plane's normal faces.
using CapTriangle = std::array<Vec3f, 3>;

// Element slot -> that element's cut segments, in scene space.
using SegmentMap = std::unordered_map<std::uint32_t, std::vector<Segment>>;

// The fixed look of a cap vertex.
inline constexpr std::array<std::uint8_t, 4> CAP_COLOUR{230, 166, 76, 255};
// How far inside the kept side the caps sit, so they do not fight the clipped faces.
inline constexpr float CAP_INSET = 0.0001f;

// The renderer's 24-byte scene vertex, byte for byte: position, colour RGBA8, normal snorm8 x 4
// (all 0 for caps: unlit-flat), slot.
struct CapVertex {
    Vec3f position{};
    std::array<std::uint8_t, 4> color{};
    std::array<std::int8_t, 4> normal{};
    std::uint32_t slot = 0;
    bool operator==(const CapVertex&) const = default;
};
static_assert(sizeof(CapVertex) == 24);

// Whether the plane misses the box of centre c and half extents h (with a 1e-5 margin).
bool plane_misses_box(const Vec3f& centre, const Vec3f& half, const Plane& plane);

// The segment in which the plane meets triangle a, b, c, or nothing (no crossing, a coplanar
// triangle, a touch in one point).
std::optional<Segment> triangle_segment(const Vec3f& a, const Vec3f& b, const Vec3f& c,
                                        const Plane& plane);

// The cap triangles of one element's segments: nothing when `cancel` is set before the last
// slab or when the outline is open, branched or crossed an odd number of times.
std::vector<CapTriangle> triangulate_cancelled(std::span<const Segment> segments,
                                               const std::atomic<bool>& cancel, const Plane& plane);

// Adds the segments of one batch (or instanced template) to `map`: `plane` in the geometry's
// own space, `transform` taking its points to scene space, `fixed_slot` in place of the
// per-triangle slots when given. Geometry that breaks its contract adds nothing.
void section_segments(const native_renderer::BatchGeometry& geometry, const Mat4f& transform,
                      std::optional<std::uint32_t> fixed_slot, SegmentMap& map, const Plane& plane);

// The segments of a whole scene: its batches as they are, and every occurrence of every
// instanced group with the plane carried into template space.
SegmentMap collect_segments(const native_renderer::SceneGeometry& scene, const Plane& plane);

// What a cap job hands back: three vertices per triangle, not indexed, and the same triangles
// as CPU scene geometry (at most one batch; none without triangles).
struct Caps {
    std::vector<CapVertex> vertices;
    native_renderer::SceneGeometry geometry;
};

// The cap job's work: every element of `map` triangulated. Nothing when `cancel` is set at any
// check (a newer section superseded this one).
std::optional<Caps> build_caps(const SegmentMap& map, const std::atomic<bool>& cancel,
                               const Plane& plane);

// The vertices as the six-float records the cap buffer upload takes.
std::vector<float> vertex_floats(std::span<const CapVertex> vertices);

// ---- the refresh between frames ----

// What the caps depend on: a change of any part clears them and starts a new job.
struct RefreshKey {
    std::array<float, 4> plane{}; // normal, d
    std::uint64_t geometry_revision = 0;
    bool wanted = false; // caps switched on and a plane in the resolved section
    // The entity index's type changes: openings are told by their type, which may come last.
    std::uint64_t type_revision = 0;
    bool operator==(const RefreshKey&) const = default;
};

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// What one refresh started: the job's cancel flag and section generation.
struct Refresh {
    CancelFlag cancel;
    std::uint64_t generation = 0;
    bool wanted = false; // false: the caps are only dropped, no job is to start
};

// The renderer thread's caps state between frames. `changed` is called once per frame with the
// frame's key: nothing when it is the stored one; otherwise the running job is cancelled, the
// generation moves on and the caller drops its caps at once (and starts a job when wanted).
class CapRefresh {
public:
    std::optional<Refresh> changed(const RefreshKey& key);
    // Whether a job's result is still the one to show.
    bool current(std::uint64_t generation) const { return generation == generation_; }
    std::uint64_t generation() const { return generation_; }

private:
    std::optional<RefreshKey> key_;
    CancelFlag cancel_;
    std::uint64_t generation_ = 0;
};

// The cap job's body: builds the caps and hands them to `send` with its generation, or sends
// nothing when cancelled. A send that fails (renderer gone) is ignored by the sender.
void run_cap_job(const SegmentMap& map, const Plane& plane, const std::atomic<bool>& cancel,
                 std::uint64_t generation, const std::function<void(Caps, std::uint64_t)>& send);

} // namespace quovix::native_section
