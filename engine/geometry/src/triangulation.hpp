// Triangulation of planar polygons: the guarded ear-clipping path for polygons in the plane
// (an outer ring and hole rings, closed implicitly), and planar faces given in 3D.
#pragma once

#include "tessik/geometry/error.hpp"
#include "tessik/geometry/vec.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace tessik::geometry::triangulation {

// Ear-clips a flat coordinate list x0, y0, x1, y1, ...; the outer ring ends where the first hole
// starts. Non-finite coordinates are refused. Repeated vertices are dropped per ring; holes inside
// the outer ring are cut into it once their overlaps are resolved, holes beside it are triangulated
// separately, and anything else is dropped. The output indexes the caller's vertices, three per
// triangle; failures are plain message strings. An outer ring with fewer than three distinct points
// is refused with a message of its own (a collinear ring with more simply yields no triangles).
// Requires dimension >= 1 and hole starts that never go down and never pass the vertex count.
std::expected<std::vector<std::size_t>, std::string>
safe_earcut(std::span<const double> coordinates, std::span<const std::size_t> hole_starts,
            std::size_t dimension);

// One ring, with shortcuts for triangles, quads and convex rings of up to 8 points.
Result<std::vector<std::size_t>> triangulate_polygon(std::span<const Vec2d> points);

// Outer ring plus holes. Indices count the outer points first and then, hole by hole, the points of
// every hole with 3 or more points; holes with fewer are skipped and get no indices.
Result<std::vector<std::size_t>>
triangulate_polygon_with_holes(std::span<const Vec2d> outer,
                               std::span<const std::vector<Vec2d>> holes);

// A quality mesh of a polygon: its points and triangles, three indices per triangle.
struct RefinedMesh {
    std::vector<Vec2d> points;
    std::vector<std::size_t> indices;
};

// The refined constrained Delaunay triangulation of an outer ring with holes (holes of fewer
// than 3 points left out), returned as it comes: the ring points, then the Steiner points. When
// it declines, polygons of at most `earcut_limit` points in all are ear-clipped instead, the
// points being the outer ring's and then the kept holes'; larger ones fail.
Result<RefinedMesh> refined_impl(std::span<const Vec2d> outer,
                                 std::span<const std::vector<Vec2d>> holes,
                                 std::size_t earcut_limit);

// The unit normal of a polygon; (0, 0, 1) when it is degenerate.
Vec3d calculate_polygon_normal(std::span<const Vec3d> points);

struct Projection {
    std::vector<Vec2d> points;
    Vec3d u, v, origin;
};

// The points in the plane frame (u, v) about `normal`, origin at the first point; (u, v, normal)
// is right-handed. `normal` must not be zero.
Projection project_to_2d(std::span<const Vec3d> points, Vec3d normal);

// Projects further points into a frame made by `project_to_2d`.
std::vector<Vec2d> project_into(std::span<const Vec3d> points, const Projection& frame);

// ((p - origin) . u, (p - origin) . v) for every point, in order; `u` and `v` are the caller's
// unit axes.
std::vector<Vec2d> project_to_2d_with_basis(std::span<const Vec3d> points, Vec3d origin, Vec3d u,
                                            Vec3d v);

// Two triangles of a quad, split along 0-2 unless the corner normals at 1 and 3 disagree.
std::array<std::uint32_t, 6> quad_split_3d(Vec3d p0, Vec3d p1, Vec3d p2, Vec3d p3);

// Ear clipping in the coordinate plane that drops the normal's dominant axis, wound like the
// ring itself.
Result<std::vector<std::size_t>> axis_earcut(std::span<const Vec3d> points, Vec3d normal);

// Triangles whose area is at most 1e-9 of the ring's vector area.
std::size_t zero_area_triangles(std::span<const Vec3d> points,
                                std::span<const std::size_t> indices);

// One flag per corner: set when a ring edge at that corner is used by no triangle of the
// ring's own triangulation (a spike that the triangulation cuts off).
std::vector<bool> corners_losing_an_edge(std::span<const Vec3d> points);

// Planar face; indices run over the outer points, then over each hole that has 3 or more points.
// Without holes, a failed ear clip falls back to a fan. Refused: any non-finite coordinate (it
// would end up in the triangles) and an outer bound with fewer than three distinct points (its fan
// would have no area).
Result<std::vector<std::uint32_t>>
triangulate_planar_face(std::span<const Vec3d> outer, std::span<const std::vector<Vec3d>> holes);

} // namespace tessik::geometry::triangulation
