// The measures that decide whether a prism cut, or one step of it, may be kept. All run in the
// meshes' relative position space and in f64; any non-finite intermediate value fails.
#pragma once

#include <span>

#include "router/voids/prism_cut/ptri.hpp"
#include "tessik/geometry/mesh.hpp"

namespace tessik::geometry::router::voids::prism_cut {

struct ChangeInterval {
    // Signed volume of `before` about its box centre.
    double base = 0.0;
    // Volume of `after` minus `base`, about the same point.
    double change = 0.0;
    // How much the change moves when measured about three probe points: near zero for closed
    // meshes, growing with the cone volume of gaps.
    double spread = 0.0;
};

ChangeInterval mesh_change_interval(const Mesh& before, const Mesh& after);

// Half the summed cross-product lengths of the triangles, positions as stored.
double surface_area(const Mesh& mesh);

// Whether `after` is `before` with at most `expected_removal` taken out (and never more than
// the host had), within a slack scaled by both surfaces; with 0 it demands a kept volume.
// `change`, when given, is `mesh_change_interval(before, after)` measured already.
bool result_volume_within_bounds(const Mesh& before, const Mesh& after, double expected_removal,
                                 const ChangeInterval* change = nullptr);

// Whether the two volumes differ by at least 1e-9 once the spread is counted.
bool consolidated_change_is_measurable(const Mesh& before, const Mesh& after);
bool change_is_measurable(const ChangeInterval& change);

// Whether kept and removed pieces tile exactly the surface of the source triangles: their cone
// volumes must add up about the centre and about three probes.
bool partition_consistent(std::span<const PTri> source, std::span<const PTri> kept,
                          std::span<const PTri> removed, std::span<const Box3> boxes);

// The same test with the host triangles that a cut left whole taken out of both sides, as they
// cancel: `touched` are the source triangles that were split or removed, `kept` and `removed`
// their pieces. `host` (the whole source) and `boxes` still give the centre, the probes and the
// tolerance, so the verdict is that of the whole surface without its cost.
bool partition_consistent_touched(std::span<const PTri> host, std::span<const PTri> touched,
                                  std::span<const PTri> kept, std::span<const PTri> removed,
                                  std::span<const Box3> boxes);

// Whether the removed pieces and the opening's lining faces span a box of at least 1e-9 in the
// frame of their largest triangle.
bool has_measurable_region(std::span<const PTri> removed, std::span<const PTri> faces);

} // namespace tessik::geometry::router::voids::prism_cut
