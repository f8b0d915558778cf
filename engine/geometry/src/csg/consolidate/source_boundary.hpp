// Last-resort consolidation candidate: each coplanar bucket is rebuilt from its own source
// triangles. Within a bucket the triangles are grouped into edge-connected components; the boundary
// rings of each component must make a clean polygon with holes in the bucket's plane, which is
// re-triangulated with exactly those rings as constraints and emitted at the original vertex
// positions. No vertex is snapped, merged or moved, and vertices interior to a component are
// discarded. All or nothing: one failing bucket or component and the whole rebuild returns nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "csg/consolidate/buckets.hpp"
#include "csg/consolidate/conform/plan_bucket.hpp"
#include "csg/consolidate/source_boundary_graph.hpp"
#include "kernel.hpp"
#include "tessik/geometry/mesh.hpp"

namespace tessik::geometry::csg::consolidate::source_boundary {

// The rebuilt mesh, or nothing when some bucket fails a check or no vertex was emitted. Of a plan
// only its normal, frame and bucket index are read; bucket k needs the plan of index k. The mesh
// is not welded across buckets: a vertex of two planes is emitted once per bucket.
std::optional<Mesh> build(std::span<const conform::PlanBucket> plans, const BucketMap& buckets);

// Every ring edge is a boundary edge of the triangles, used once in the ring's direction, and
// every other edge is used once in each direction; `flat` maps a triangulation vertex to its
// source vertex. No triangles with some ring: false; nothing at all: true.
bool constraints_preserved(std::span<const source_boundary_graph::Ring> rings,
                           std::span<const std::uint32_t> flat,
                           std::span<const std::size_t> triangles);

// Non-zero winding of the ring about the query, with half-open crossings.
bool inside(std::span<const std::uint32_t> ring, std::span<const kernel::Point2> points,
            const kernel::Point2& query);

// All points lie within a slab 1e-4 model units thick along the dominant axis of the plane of
// the first triangle (exactly, in rationals unless they are exactly coplanar single-precision
// data). One triangle passes; none fails.
bool rational_height_span(const source_boundary_graph::Partition& partition, int dominant_axis);

// The rings have no two edges meeting except consecutive edges at their shared vertex, and no
// vertex folds its boundary back along itself; at most 91 edges.
bool simple(std::span<const source_boundary_graph::Ring> rings,
            std::span<const kernel::Point2> points);

} // namespace tessik::geometry::csg::consolidate::source_boundary
