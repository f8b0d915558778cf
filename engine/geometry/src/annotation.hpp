// Plan annotation fills: one IfcAnnotationFillArea turned into a flat triangle mesh. Only one
// kind of fill is accepted (explicitly closed polyline rings, coplanar and simple, holes inside
// the outer ring and apart, at most one solid RGB fill); anything else is refused with a short
// reason, and every input is bounded before it is read.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "tessik/core/decoder.hpp"
#include "tessik/geometry/error.hpp"
#include "tessik/geometry/mesh.hpp"

namespace tessik::geometry {

namespace annotation {

// At most this many style references are read per fill area, each list 1 to 64 long.
inline constexpr std::uint32_t REFERENCE_BUDGET = 512;
inline constexpr std::size_t REFERENCE_LIST_LIMIT = 64;
inline constexpr std::size_t INNER_RING_LIMIT = 63;
// Boundary points of all rings, closing points included.
inline constexpr std::size_t VERTEX_BUDGET = 2048;

// The rings of one fill area: the outer ring, then the holes in list order; each without the
// repetition of its first point, 2D points at z = 0.
struct AnnotationRings {
    std::vector<std::vector<std::array<double, 3>>> rings;

    // The flat mesh, positions scaled by `unit_scale` (metres per model unit).
    Result<Mesh> evaluate(double unit_scale) &&;
};

// Reads and checks the fill's styles and boundaries.
Result<AnnotationRings> admit_fill(const core::DecodedEntity& fill, core::EntityDecoder& decoder);

} // namespace annotation

namespace annotation_style {

// The entity ids of the style list at `index`, charged to `budget`.
Result<std::vector<std::uint32_t>> references(const core::DecodedEntity& entity, std::size_t index,
                                              std::uint32_t& budget);
// Accepts an IfcFillAreaStyle with a single valid IfcColourRgb.
Result<void> check_fill(const core::DecodedEntity& style, core::EntityDecoder& decoder,
                        std::uint32_t& budget);

} // namespace annotation_style

namespace annotation_polygon {

using Point2 = std::array<double, 2>;

// Exact in sign: positive when a, b, c turn counter-clockwise.
double orient(const Point2& a, const Point2& b, const Point2& c);
// Inside means a non-zero winding number; an edge the point lies on contributes nothing.
bool inside(const std::vector<Point2>& ring, const Point2& p);
// Simple rings, holes inside the outer ring and not inside each other.
Result<void> validate(const std::vector<std::vector<Point2>>& rings);
// The rings in their own plane, triangulated; vertices in ring order with the plane's normal.
Result<Mesh> triangulate(const std::vector<std::vector<std::array<double, 3>>>& rings);

} // namespace annotation_polygon

} // namespace tessik::geometry
