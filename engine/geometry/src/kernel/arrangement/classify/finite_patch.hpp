// Adjacency of a soup's triangles across their edges, so that the near-surface tests of
// classification can treat two adjacent triangles as one patch.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kernel/arrangement/classify/surface.hpp"
#include "kernel/soup.hpp"

namespace tessik::geometry::kernel::arrangement::classify::finite_patch {

// Per triangle, the neighbour across its edges 0-1, 1-2 and 2-0: the other triangle of an edge
// used by exactly two different triangles, none otherwise.
using AdjacentFaces = std::vector<std::array<std::optional<std::uint32_t>, 3>>;

AdjacentFaces adjacent_faces(std::span<const Tri> triangles);

// Whether triangle a and its neighbour b across a's edge k form a strictly convex quadrilateral
// (a's apex, edge start, b's apex, edge end) in the projection dropping `axis`, and every cell
// point lies inside or on it. False when b does not share the edge exactly, and when the work
// budget is exhausted on the way.
bool pair_contains(std::span<const ImplicitPoint> cell, const Tri& a, const Tri& b, std::uint8_t k,
                   std::uint8_t axis);

class AdjacentFacesCache;

// The normal of triangle t, or of t taken as one flat patch with a neighbour, when the cell at
// probe point p lies on it within the near band of scale s (p's magnitude already folded in) and
// the normal is within 45 degrees of r; nothing otherwise, and nothing once the budget trips.
// The adjacency is built on first need.
std::optional<Point3> near_shared_patch(const Point3& p, const Point3& r, const surface::Cell& cell,
                                        std::span<const Tri> triangles, std::size_t t,
                                        const NearBand& s, AdjacentFacesCache& adjacency);

// One soup's adjacency, built on first use and fixed afterwards; its owner keeps it with the
// soup. Filling it from within its own filling stops the program.
class AdjacentFacesCache {
public:
    const AdjacentFaces& get(std::span<const Tri> triangles);
    bool filled() const { return faces_.has_value(); }

private:
    std::optional<AdjacentFaces> faces_;
    bool filling_ = false;
};

} // namespace tessik::geometry::kernel::arrangement::classify::finite_patch
