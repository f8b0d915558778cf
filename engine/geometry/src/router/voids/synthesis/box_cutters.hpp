// Box cutters: merging runs of touching axis-aligned boxes into one cutter, and the closed mesh of
// a box for the cutters that need one.
#pragma once

#include <span>
#include <vector>

#include "tessik/geometry/mesh.hpp"
#include "tessik/geometry/router/voids/cutters.hpp"

namespace tessik::geometry::router::voids::synthesis {

// Boxes that touch or overlap on all three axes, share their exact extent on two of them and run
// along agreeing directions become one box. The merged boxes come first, in list order, then
// every framed and mesh cutter, cloned, in input order.
std::vector<CutterKind> merge_rectangular_openings(std::span<const CutterKind> cutters);

// 24 flat-shaded vertices (four per face, each with the face normal) and 36 indices, wound
// counter-clockwise seen from outside.
Mesh make_box_mesh(const Vec3& min, const Vec3& max);

} // namespace tessik::geometry::router::voids::synthesis
