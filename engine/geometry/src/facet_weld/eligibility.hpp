// The two tests that decide whether the components of a run are fitted on their own planes.
#pragma once

#include <cstddef>
#include <span>

#include "facet_weld/fit.hpp"
#include "tessik/geometry/mesh.hpp"

namespace tessik::geometry::facet_weld::eligibility {

// Every corner of the listed facets lies exactly on the plane of the first one.
bool patch_is_planar(std::span<const Facet> facets, std::span<const std::size_t> listed,
                     std::span<const Vec3> welded, const Vec3& origin);

// The source is closed, consistently oriented and free of degenerate triangles both on the
// 2^-16 grid and on the welded vertices.
bool source_is_conforming(const Mesh& mesh, std::span<const std::size_t> remap,
                          std::span<const Vec3> welded);

} // namespace tessik::geometry::facet_weld::eligibility
