// Planar polygons for callers outside the engine: the region that a set of rings covers under
// the non-zero winding rule, cleaned into simple shapes, and the triangles of one such shape.
// The rings are read as given (their turning senses count), so a glyph's outline, whose holes
// turn against its outer boundaries, comes out with its holes.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "tessik/geometry/vec.hpp"

namespace tessik::geometry::polygon2d {

// Implicitly closed: the last point connects back to the first, which is not stored twice.
using Ring = std::vector<Vec2d>;
// One connected piece of a region: its outer ring, then its holes.
using Shape = std::vector<Ring>;

// The union of `rings` under the non-zero winding rule: overlaps merged, self-intersections
// resolved, pieces that touch only at a point kept apart. Each shape's outer ring turns
// counter-clockwise and its holes clockwise; the shapes and rings come in the clipping library's
// order. Rings that cover no area add nothing; empty when nothing is covered or a coordinate is
// not finite.
std::vector<Shape> nonzero_union(std::span<const Ring> rings);

// Ear-clipping triangulation of one ring with holes, given as a flat list x0, y0, x1, y1, ...
// and the point indices where the holes start (non-decreasing, at most the point count).
// Returns point indices, three per triangle, each triangle counter-clockwise. Points that repeat
// or lie straight between their neighbours may be left out of every triangle. Fails with a
// message when the rings cross each other or the work exceeds the budget for that many points.
std::expected<std::vector<std::size_t>, std::string>
triangulate(std::span<const double> coordinates, std::span<const std::size_t> hole_starts);

} // namespace tessik::geometry::polygon2d
