// The ear-clipping triangulator beneath the guarded polygon path.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace tessik::geometry::triangulation::ear_clip {

// The text of every failure of the triangulator.
inline constexpr const char* FAILURE_TEXT = "Unknown";

// Triangulates an outer ring with holes given as a flat list x0, y0, x1, y1, ... with the vertex
// indices where the holes start (non-decreasing, at most the vertex count). Returns vertex
// indices, three per triangle, each triangle counter-clockwise with positive area whatever the
// orientation of the input rings; nothing when no triangulation without overlaps was found
// (self-intersecting input, a hole that cannot be reached from the outer ring).
//
// Orientation decisions are exact, so on a weakly simple polygon (holes touching the outer ring
// or each other, repeated and collinear vertices) the triangles never overlap and cover the
// polygon. Vertices that are repeated or lie straight between their neighbours may be left out.
std::optional<std::vector<std::size_t>> triangulate(std::span<const double> coordinates,
                                                    std::span<const std::size_t> hole_starts);

} // namespace tessik::geometry::triangulation::ear_clip
