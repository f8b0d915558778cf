// The ear-clipping triangulator beneath the guarded polygon path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace tessik::geometry::triangulation::ear_clip {

// The texts of a failure to find a triangulation without overlaps, by its cause: edges that
// cross (or no diagonal that cuts the ring without crossing one), a ring that runs along its own
// edges in the same direction more than once (its vertices repeat a few distinct points), and
// a hole that no bridge reaches from the outer ring without crossing an edge.
inline constexpr const char* CROSSING_TEXT = "polygon ring intersects itself: two edges cross";
inline constexpr const char* REPEATED_TEXT =
    "polygon ring intersects itself: it runs along its own edges more than once";
inline constexpr const char* HOLE_TEXT =
    "polygon hole cannot be joined to the outer ring without crossing an edge";
// The text of an outer ring over fewer than three distinct points, which encloses nothing.
inline constexpr const char* FEW_POINTS_TEXT = "polygon ring has too few distinct points";
// The text of an outer ring over three or more distinct points that all lie on one line.
inline constexpr const char* COLLINEAR_TEXT = "polygon ring is degenerate (collinear points)";
// The text of a triangulation that ran out of its work budget.
inline constexpr const char* BUDGET_TEXT = "polygon triangulation exceeds its work budget";

// Work units per vertex and the fixed allowance of one triangulation. A unit is one candidate
// test (a node against an ear, an edge against a diagonal or bridge, a node against an edge, a
// step of a ring walk or of the crossing sweep), so the budget bounds the time of any input.
inline constexpr std::uint64_t WORK_PER_VERTEX = 1024;
inline constexpr std::uint64_t WORK_ALLOWANCE = std::uint64_t{1} << 22;

// WORK_PER_VERTEX per vertex plus WORK_ALLOWANCE, saturating.
std::uint64_t work_budget(std::size_t vertices);

// Triangulates an outer ring with holes given as a flat list x0, y0, x1, y1, ... with the vertex
// indices where the holes start (non-decreasing, at most the vertex count). Returns vertex
// indices, three per triangle, each triangle counter-clockwise with positive area whatever the
// orientation of the input rings.
//
// Fails when no triangulation without overlaps exists or none was found: with CROSSING_TEXT
// (edges that cross), REPEATED_TEXT (a ring that runs along itself in the same direction) or
// HOLE_TEXT (a hole that cannot be reached from the outer ring); with BUDGET_TEXT when the work exceeded `budget`; and with the
// stop's message when the thread's ambient execution account, which every unit of work is
// charged to, refused the work or was cancelled.
//
// Orientation decisions are exact, so on a weakly simple polygon (holes touching the outer ring
// or each other, repeated and collinear vertices) the triangles never overlap and cover the
// polygon. Vertices that are repeated or lie straight between their neighbours may be left out.
std::expected<std::vector<std::size_t>, std::string>
triangulate(std::span<const double> coordinates, std::span<const std::size_t> hole_starts,
            std::uint64_t budget);

// The same with work_budget(vertex count).
std::expected<std::vector<std::size_t>, std::string>
triangulate(std::span<const double> coordinates, std::span<const std::size_t> hole_starts);

} // namespace tessik::geometry::triangulation::ear_clip
