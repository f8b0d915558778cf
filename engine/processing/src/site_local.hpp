// Site-local coordinates: the matrix from native coordinates (the model's world coordinates in
// metres) to the coordinates meshes are delivered in, and the turn of a mesh into the site's
// axes for a site frame. Pure arithmetic; nothing allocates.
//
// The site matrix is a column-order 4x4 (x axis in 0-2, y in 4-6, z in 8-10, translation in
// 12-14) used only with at least 16 values; R is its 3x3 block. The baked matrix is row order,
// translation in 3, 7 and 11.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "tessik/processing/processor.hpp"

namespace tessik::processing {

// Native to baked for a frame of `kind`: Rt(p - offset) for a rotated site frame (kind 0), a
// pure shift by -offset otherwise (the identity for a zero offset).
std::array<double, 16> native_to_baked(std::uint64_t kind,
                                       std::optional<std::span<const double>> site_matrix,
                                       const std::array<double, 3>& offset);

// Rt applied to every complete triple of the list, in f64 and rounded once; nothing for a short
// list, a short site matrix or an identity rotation.
void apply_inverse_rotation_in_place(std::span<float> values, std::span<const double> site_matrix);

// The mesh's positions, normals and (non-zero) origin turned into the site's axes; the origin is
// only rotated: the offset was removed when the mesh was produced.
void convert_mesh_to_site_local(MeshData& mesh, std::optional<std::span<const double>> site_matrix);

} // namespace tessik::processing
