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

// Triangulates a flat coordinate list x0, y0, x1, y1, ... whose outer ring runs up to the first
// hole start. Refuses non-finite coordinates, drops repeated vertices ring by ring, cuts the
// holes that lie in the outer ring into it (after settling their overlaps), triangulates holes
// lying beside the outer ring on their own, and drops the rest. The result indexes the caller's
// vertices, three per triangle; a failure is a bare message text. An outer ring over fewer than
// three distinct points is refused with its own text (a collinear ring of more gives no triangles).
// Preconditions: dimension >= 1; hole starts do not decrease and do not exceed the vertex count.
std::expected<std::vector<std::size_t>, std::string>
safe_earcut(std::span<const double> coordinates, std::span<const std::size_t> hole_starts,
            std::size_t dimension);

// One ring, with shortcuts for triangles, quads and convex rings of up to 8 points.
Result<std::vector<std::size_t>> triangulate_polygon(std::span<const Vec2d> points);

// An outer ring with holes. Numbering: the outer points, then the points of each hole of at
// least 3 points in hole order; shorter holes are left out of the numbering.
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

// A planar face: the outer points first, then the points of each hole of at least 3 points.
// A face without holes falls back to a fan when ear clipping fails; a face with a non-finite
// coordinate is refused, since its triangles would carry the non-finite vertex, and so is an
// outer bound over fewer than three distinct points, whose fan would have no area.
Result<std::vector<std::uint32_t>>
triangulate_planar_face(std::span<const Vec3d> outer, std::span<const std::vector<Vec3d>> holes);

} // namespace tessik::geometry::triangulation
