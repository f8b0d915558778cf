// The combinatorics of one coplanar bucket for its rebuild from source: shared vertices,
// vertex-index triangles and edge-connected components of the bucket's triangle soup, and the
// closed boundary rings of one component.
//
// Vertex identity is exact: the bit patterns of the three f64 coordinates, -0.0 read as +0.0.
// Two vertices that differ in the last bit are different vertices. Both operations refuse
// anything that is not a consistently oriented, edge-manifold surface by returning nothing; they
// never succeed partly.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "csg/consolidate/buckets.hpp"

namespace tessik::geometry::csg::consolidate::source_boundary_graph {

using Triple = std::array<std::uint32_t, 3>;
// A closed polygon of at least three vertex indices; the last connects to the first.
using Ring = std::vector<std::uint32_t>;

struct Partition {
    // Distinct vertices in order of first appearance (record by record, p0, p1, p2).
    std::vector<Point3d> points;
    // One per record, in input order and in the record's vertex order.
    std::vector<Triple> triangles;
    // Edge-connected groups of triangle indices, each sorted ascending, ordered by their
    // smallest index.
    std::vector<std::vector<std::uint32_t>> components;
};

// Nothing when a coordinate is not finite, a triangle repeats a vertex, or an edge is used other
// than once (boundary) or twice in opposite directions by two triangles (interior). An empty
// input gives an empty partition.
std::optional<Partition> partition(std::span<const PlaneTri> records);

// The boundary of one component as rings ordered by their smallest vertex index, each starting
// there and running along the triangles' own edges. Nothing when the boundary is not a disjoint
// union of simple closed cycles of at least three vertices (also for a closed component), or
// when the component names a triangle outside `triangles` (a broken invariant).
std::optional<std::vector<Ring>> rings(std::span<const Triple> triangles,
                                       std::span<const std::uint32_t> component);

} // namespace tessik::geometry::csg::consolidate::source_boundary_graph
