// Frame operations and mesh hygiene shared by the void strategies.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "tessik/geometry/mesh.hpp"
#include "tessik/geometry/router/voids/cutters.hpp"

namespace tessik::geometry::router::voids {

namespace frame_rotate {

// For each component a: the vector aligned with it and the sign of that alignment.
using SignedPermutation = std::array<std::pair<std::size_t, double>, 3>;

// Each component must be carried by exactly one vector within `tol` (largest at least 1 - tol,
// the next at most tol), and no vector may carry two components.
std::optional<SignedPermutation> signed_permutation_map(const std::array<Vec3, 3>& vectors,
                                                        double tol);

// A mesh in a frame's local coordinates turned into world coordinates; positions and normals
// are rotated, the origin becomes `origin` plus the rotated mesh origin.
Mesh rotate_mesh_from_frame(const Mesh& mesh, const std::array<Vec3, 3>& axes, const Vec3& origin);

} // namespace frame_rotate

namespace hygiene {

// Drops thin triangles only from a mesh that has some and is not strictly closed: a closed
// result is never opened by the cleanup.
void clean_void_output(Mesh& mesh);

// Mode 0, 1 or 2; none when the mesh has no positions or loses every triangle.
std::optional<Mesh> clean_opening_item(Mesh mesh, std::uint8_t mode);

} // namespace hygiene

} // namespace tessik::geometry::router::voids
