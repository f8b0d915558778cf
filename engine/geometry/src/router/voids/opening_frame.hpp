// The questions the opening classification asks of an opening mesh: its orthonormal cutting frame,
// whether it is a rectangular box, and how many distinct directions a set of openings has.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "tessik/geometry/mesh.hpp"
#include "tessik/geometry/router/voids/cutters.hpp"

namespace tessik::geometry::router::voids::opening_frame {

// A unit vector is within 1 degree of a world axis when its largest absolute component exceeds
// this.
inline constexpr double AXIS_ALIGNED_COMPONENT = 0.999847695;

// One non-degenerate triangle of a mesh.
struct Facet {
    Vec3 normal{};
    // The cross product's length when weights were asked for, else 0.
    double weight = 0.0;
    Vec3 first_vertex{};
};

// A cluster of facet normals: their weighted mean direction and total weight.
struct NormalCluster {
    Vec3 direction{};
    double total = 0.0;
};

// Clusters in creation order: a facet joins the first cluster whose direction it is within
// |dot| > 0.98 of (negated when it points the other way), which then moves to the weighted mean;
// otherwise it starts a new cluster.
std::vector<NormalCluster> cluster_facet_normals(std::span<const Facet> facets);

// The facets in index order: triangles with an index past the positions, or a cross product of
// length 1e-12 or less, are skipped.
std::vector<Facet> mesh_facets(const Mesh& mesh, bool weighted);

// The frame of the mesh's normal clusters: the depth is the cluster closest to the hint, or the
// one along which the mesh is thinnest; the side axes come from the clusters perpendicular to it.
// With fewer than three clusters, the frame of the hint alone.
std::optional<OpeningFrame> infer_opening_frame(const Mesh& mesh, const std::optional<Vec3>& hint);

// Three pairwise perpendicular normal classes with two planes each (planes within 0.001 are one).
bool is_rectangular_box_mesh(const Mesh& mesh);

// The distinct directions (|dot| > 0.999 is one direction, whatever its sign) in first-seen
// order; none when there are more than 64.
std::optional<std::vector<Vec3>>
cluster_prism_directions(std::span<const std::optional<Vec3>> dirs);

} // namespace tessik::geometry::router::voids::opening_frame
