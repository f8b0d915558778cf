// Plan emission: raw triangles are copied (three vertices each, needles dropped) and every region
// is triangulated with the refined constrained triangulation and lifted back into its plane. The
// emitted positions are in the frame of the mesh the buckets were built from (origin not added).
#pragma once

#include <cstddef>
#include <span>

#include "csg/consolidate/conform/plan_bucket.hpp"
#include "tessik/geometry/mesh.hpp"

namespace tessik::geometry::csg::consolidate::conform::emit {

// Regions above this many ring points that the quality triangulation declines are not ear-clipped.
inline constexpr std::size_t REGION_VERTEX_LIMIT = 4096;

struct Emission {
    Mesh mesh;
    // False when a region's triangulation failed or a required cached triangulation was missing.
    bool success = true;
};

// Unconformed (`conformed` off): raw triangles, and every region from its cached triangulation,
// made from its planned rings on first use. Conformed: conformed raw triangles where present,
// changed regions triangulated afresh from their working rings, unchanged regions from their
// caches. An unconformed emission must come first for the caches to exist.
Emission emit_plans(std::span<PlanBucket> plans, bool conformed);

// Appends one triangulated region: its points as shared vertices, then its triangles in the
// triangulation's winding. A needle is kept only where its longest edge is interior to the
// region (dropping it would open a hole).
void emit_region(Mesh& mesh, const PlanBucket& frame, std::span<const Point2d> points,
                 std::span<const std::size_t> indices);

} // namespace tessik::geometry::csg::consolidate::conform::emit
