// The pieces of a prism: triangulated caps, side walls of one ring, and the in-place placement
// of a finished mesh by a homogeneous 4x4 transform.
#pragma once

#include "profile_generic.hpp"
#include "tessik/geometry/math/matrix.hpp"
#include "tessik/geometry/mesh.hpp"
#include "tessik/geometry/vec.hpp"

#include <array>
#include <cstdint>
#include <span>

namespace tessik::geometry::extrusion_generic {

// The role of a ring when its walls are built.
enum class Ring : std::uint8_t { Outer = 0, Hole = 1 };

// Appends every triangulation point at height z with `normal`. At z = 0 each triangle is
// written reversed, so a counter-clockwise cap faces down there and up everywhere else.
void create_cap_mesh(const profile_generic::TriangulationOf<double>& triangulation,
                     const std::array<double, 3>& normal, Mesh& mesh, double z);

// One quad per ring edge between z0 and z1, facing away from the region whatever the ring's
// winding; degenerate edges are skipped. Rings of 20 or more points lying nearly on a circle get
// radial (smooth) normals.
void create_side_walls(std::span<const Vec2d> ring, Ring role, Mesh& mesh, double z0, double z1);

// Places every vertex and normal by `matrix`. A matrix whose upper 3x3 block has a negative
// determinant mirrors the mesh; the triangle winding is then reversed so that the triangles keep
// facing the way their transformed normals point.
void apply_transform_generic(Mesh& mesh, const math::ColumnMajorMatrix4& matrix);

} // namespace tessik::geometry::extrusion_generic
