// Combinatorics of one coplanar bucket for the rebuild from source: shared vertices, triangles as
// vertex-index triples, edge-connected components of the bucket's triangle soup, and the closed
// boundary rings of one component.
//
// Vertices are identified by the bit patterns of their three f64 coordinates (-0.0 taken as +0.0),
// so a one-ulp difference makes two vertices. Both operations return nothing for anything but a
// consistently oriented edge-manifold surface; there are no partial results.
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

// Returns nothing for a non-finite coordinate, a triangle with a repeated vertex, or an edge that
// is neither a boundary edge (one use) nor an interior edge (two triangles, opposite directions).
// No records give an empty partition.
std::optional<Partition> partition(std::span<const PlaneTri> records);

// One component's boundary rings, sorted by smallest vertex index; each ring starts at that vertex
// and follows the triangles' own edge direction. Returns nothing unless the boundary splits into
// separate simple cycles of three or more vertices (so a closed component, having no boundary,
// fails too), or when the component refers to a triangle outside `triangles`, which breaks an
// invariant.
std::optional<std::vector<Ring>> rings(std::span<const Triple> triangles,
                                       std::span<const std::uint32_t> component);

} // namespace tessik::geometry::csg::consolidate::source_boundary_graph
