#pragma once
// Box-shape detection: many building elements are boxes in some orientation, and for a pair of
// them the penetration depth is measured exactly on the two oriented boxes.

#include <tessik/clash/tri_mesh.hpp>

#include <optional>
#include <utility>

namespace tessik::clash {

std::optional<Obb> detect_obb(const TriMesh& mesh);
// Minimum overlap over the 15 separating axes: (depth, unit axis); absent when separated.
std::optional<std::pair<double, Vec3>> obb_penetration(const Obb& a, const Obb& b);
// True when A passes right through B: beyond B on both sides along one of its own axes while
// within B across the other two. d runs from A's centre to B's.
bool pierces_along(const Obb& a, const Obb& b, const Vec3& d);

} // namespace tessik::clash
