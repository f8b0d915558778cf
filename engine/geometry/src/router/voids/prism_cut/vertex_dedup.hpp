// Snapping of a cut mesh's vertices onto one representative per spot: cut vertices computed in
// f64 and stored as f32 can miss the host corner, or each other, by a few f32 steps; the later
// quantised closure checks need them bit-identical.
#pragma once

#include "tessik/geometry/mesh.hpp"

namespace tessik::geometry::router::voids::prism_cut {

// A copy of `cut` whose used vertices lie on the nearest host vertex within the snapping radius
// (scale x 2^-21), or else on the first earlier cut vertex there. Only positions change. With
// `world` the scale is measured with the host's origin added.
Mesh dedup_cut_vertices_within(const Mesh& cut, const Mesh& host, bool world);
// The same snapping done on `cut` itself; whether some coordinate now compares unequal to what
// it was (a vertex that is NaN anywhere is never snapped).
bool snap_cut_vertices_within(Mesh& cut, const Mesh& host, bool world);

} // namespace tessik::geometry::router::voids::prism_cut
