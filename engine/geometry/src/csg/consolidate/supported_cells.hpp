// Supported cells: the small features of a boolean result that consolidation must keep rather
// than smooth away (certified needle clusters and healthy fold pairs), the needle audit every
// consolidation candidate passes, and the copy routines for the triangles set aside for them.
//
// Vertex identity here is exact: a vertex key is the three f64 bit patterns with -0.0 read as
// +0.0, and a triangle key the nine of its vertices in the triangle's own order. The only
// tolerance is the needle rule.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

#include "csg/consolidate/buckets.hpp"
#include "tessik/geometry/mesh.hpp"

namespace tessik::geometry::csg::consolidate::supported_cells {

using VertexKey = std::array<std::uint64_t, 3>;
using TriangleKey = std::array<std::uint64_t, 9>;

struct TriangleKeyHash {
    std::size_t operator()(const TriangleKey& key) const;
};

VertexKey vertex_key(const Point3d& p);
TriangleKey triangle_key(const Point3d& p0, const Point3d& p1, const Point3d& p2);
TriangleKey triangle_key(const PlaneTri& record);

// The needle rule on three points (also zero-size triangles: a longest edge of zero, infinite or
// NaN length).
bool is_needle(const Point3d& p0, const Point3d& p1, const Point3d& p2);
bool is_needle(const PlaneTri& record);

struct Supported {
    // One plane per accepted fold pair, in discovery order.
    std::vector<PlaneKey> fold_planes;
    // Four per accepted fold pair: the planes of its outer neighbours in quad edge order.
    std::vector<PlaneKey> fold_neighbor_planes;
    PlaneKeySet supported_planes;
    std::unordered_set<TriangleKey, TriangleKeyHash> certified_needles;
    // Some accepted needle cluster had more than one triangle.
    bool needle_cluster_seen = false;
};

// The outline (shared-edge start, b's apex, shared-edge end, a's apex) of two untagged,
// non-needle, finite triangles that share an edge in opposite directions and are not exactly
// coplanar; its first two edges belong to b and its last two to a.
std::optional<std::array<VertexKey, 4>> healthy_fold_boundary(const PlaneTri& a, const PlaneTri& b);

// Certified needle clusters (edge-connected needles in a consistently oriented surface, folding
// only convexly, bordering an ordinary triangle, every touched bucket non-overlapping) and, with
// `fold` on, healthy fold pairs with their four neighbour planes. `cluster` allows clusters of
// more than one needle. Read-only over the map.
//
// The search reads an edge register of the whole map, the same whatever the switches. Given
// `kept`, the register of a map of up to 8,192 records is made there on first need and read
// again by later searches, which must then be of the same map: a consolidation searches one
// source's map once per re-run.
struct Register;
Supported find_with_policy(const BucketMap& map, bool fold, bool cluster,
                           std::shared_ptr<Register>* kept = nullptr);

// A bucket of at most 91 finite triangles, each non-degenerate in the projection that drops the
// first normal's dominant axis, no two overlapping there (touching is allowed).
bool nonoverlapping(const std::vector<PlaneTri>& records);

// A candidate that is malformed (position or index count not a multiple of three, an index out of
// range, a non-finite position) or holds a needle whose triangle key is not certified.
bool has_uncertified_needle(const Mesh& mesh, const Supported& supported);

// Appends one triangle as three new vertices with the given normal; positions are taken as
// already relative to the destination's origin.
void append(Mesh& destination, const Point3d& p0, const Point3d& p1, const Point3d& p2,
            const Point3d& normal);

// Appends every complete triangle of the source unwelded, each with the normal stored at its
// first vertex; source and destination share an origin. A source whose indices or normals do not
// cover its triangles breaks the caller's invariant: a debug build stops, a release build refuses
// (returns false) and leaves the destination unchanged.
[[nodiscard]] bool append_mesh(Mesh& destination, const Mesh& source);

} // namespace tessik::geometry::csg::consolidate::supported_cells
