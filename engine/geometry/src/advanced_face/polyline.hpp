// Whole-curve sampling for advanced faces: a curve record turned into a complete polyline with
// no vertices given (lines, circles, ellipses, polylines, trimmed curves, B-splines), for the
// segments of composite edge curves and the profile curves of faces of revolution.
#pragma once

#include "tessik/core/decoder.hpp"
#include "tessik/geometry/tessellation.hpp"
#include "tessik/geometry/vec.hpp"

#include <cstdint>
#include <optional>
#include <unordered_set>
#include <vector>

namespace tessik::geometry::advanced_face::polyline {

// Nested trimmed curves deeper than this give an empty list.
inline constexpr std::uint32_t MAX_CURVE_DEPTH = 31;

// Every member read as a point reference; none when any member does not read.
std::optional<std::vector<Vec3d>> polyline_points(const core::AttributeValue::List& points,
                                                  core::EntityDecoder& decoder);

// None: the curve is referenced but cannot be read. Empty: nothing to draw (an unsupported
// type, a degenerate conic, a cycle or too deep a nesting).
std::optional<std::vector<Vec3d>>
try_sample_curve_polyline(const core::DecodedEntity& curve, core::EntityDecoder& decoder,
                          tessellation::TessellationQuality quality);

// As above at a nesting depth; every visited express id stays in `visited`, so a curve that
// refers back to itself ends empty.
std::optional<std::vector<Vec3d>>
sample_curve_polyline_guarded(const core::DecodedEntity& curve, core::EntityDecoder& decoder,
                              tessellation::TessellationQuality quality, std::uint32_t depth,
                              std::unordered_set<std::uint32_t>& visited);

} // namespace tessik::geometry::advanced_face::polyline
