// What the renderer gives the measurement tool, as plain functions over its data: the event
// that tells the web views the tool's state, the triangles of one element, whether an element
// is a fastener, and the triangle edge under a snapped click.
#pragma once

#include "viewer/native_measure/measure.hpp"
#include "viewer/native_renderer/picking/pixel_rays.hpp"
#include "viewer/native_renderer/records.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace quovix::native_renderer::tools {

inline constexpr std::string_view MEASURE_EVENT = "native-renderer-measure";

struct MeasureEventState {
    std::uint8_t nav_mode = 0;    // "measure" only in mode 4
    std::span<const Vec3> points; // the measured points copy
    native_measure::Kind kind;
    std::size_t complete = 0;  // kept drawings
    std::uint8_t hover = 0xFF; // snap kind byte: 0 vertex, 1 edge, 2 face, else none
};

// {"mode", "points", "type", "complete", "hover"} and, with exactly two points, "distance"
// and "delta" (non-finite values as null).
nlohmann::ordered_json measure_event(const MeasureEventState& state);

// An IFC type whose upper-case name holds "FASTENER" or "OPENING": its separate solids are
// the fastener pattern of the bolt kind.
bool is_fastener_type(std::string_view type_name);

// The triangles of `slot` in scene space: those near its batch box (else its first instance's
// box) grown by every instance of it and by 1 mm, that belong to the slot. Empty without a box.
std::vector<native_measure::Triangle> element_triangles(const SceneGeometry& scene,
                                                        const std::optional<Bounds>& batch_box,
                                                        std::uint32_t slot);

// How near, in pixels, a click must come to an edge or a grid axis to take it.
inline constexpr float EDGE_PIXELS = 12.0f;

// The first feature edge of the snapped triangle (in corner order) within `tolerance` (world
// units) of the snapped point; none beyond it or for a hit without a surface.
std::optional<native_measure::MeasureEdge> edge_under(const picking::SnapHit& snap,
                                                      float tolerance);
// EDGE_PIXELS in world units at `distance` from the eye, for a vertical field of view `fov_y`
// (radians) over `viewport_height` pixels.
float edge_tolerance(float fov_y, float distance, std::uint32_t viewport_height);

} // namespace quovix::native_renderer::tools
