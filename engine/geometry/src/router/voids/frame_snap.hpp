// Snapping of a host and its cutters in a wall-local frame onto shared planes: coordinates of one
// frame axis that lie within a tolerance of each other (after rotation and f32 storage) move onto
// one representative value, so nearly coplanar faces become exactly coplanar for the kernel. With
// the checks that decide whether a snap re-run is needed and whether it did better.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "tessik/geometry/mesh.hpp"
#include "tessik/geometry/router/voids/cutters.hpp"

namespace tessik::geometry::router::voids {

// One cluster of coordinate values: every value in [lo, hi] snaps to `plane`.
struct PlaneCluster {
    double lo = 0.0;
    double hi = 0.0;
    // The run's median member, rounded to f32 precision.
    double plane = 0.0;
    bool operator==(const PlaneCluster&) const = default;
};

// The clusters of one frame axis, sorted by value.
struct AxisClusters {
    std::vector<PlaneCluster> clusters;

    // Runs of sorted finite values with gaps of at most tol; a run of two or more members whose
    // span is at most 4 tol becomes a cluster, every other value stays where it is.
    static AxisClusters build(std::vector<double> values, double tol);
    // The plane of the cluster containing v, else v itself (NaN stays NaN).
    double snap(double v) const;
};

namespace frame_snap {

// Indices (ascending) of the cutters whose box overlaps the host's box within tol on every axis
// and has a face flush (within tol) with the opposite face of the host box on some axis.
std::vector<std::size_t> touching_openings(std::span<const CutterKind> cutters,
                                           const Vec3& host_min, const Vec3& host_max, double tol);

// Clusters the host's and the participating cutters' coordinates per axis and snaps them; only
// the cutters in `subset` take part when it is given. Directions and frames are not changed.
void snap_to_frame_planes(Mesh& host, std::vector<CutterKind>& cutters,
                          std::optional<std::span<const std::size_t>> subset, double tol);

// Signed volume about the centre of the f32 position box (minus zero below three indices).
double enclosed_volume(const Mesh& mesh);

// Every edge used exactly once each way on the 1e-4 and the 1e-3 grids.
bool closed_and_consistently_wound(const Mesh& mesh);

// The same after thin triangles (height below 2^-16) are dropped, as the mesh would be emitted.
bool closed_as_emitted(const Mesh& mesh);

} // namespace frame_snap

} // namespace tessik::geometry::router::voids
