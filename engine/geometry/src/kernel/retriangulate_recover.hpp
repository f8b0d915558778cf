// Constraint recovery by edge traversal: the fallback of channel re-triangulation
// (retriangulate_recover::constraints) and the method of the final traversal pass of
// `retriangulate::triangulate`.
#pragma once

#include <cstdint>

#include "kernel/interner.hpp"
#include "kernel/retriangulate/mesh.hpp"

namespace tessik::geometry::kernel::retriangulate_recover {

// Walks from u (or, when no triangle at u starts the walk, from v) through the triangles the
// segment (u, v) crosses, collects the vertices on either side into two pockets and ear-clips
// them. Afterwards (u, v) is an edge, or the mesh is unchanged (the walk leaves the mesh, runs
// through a vertex, or its triangles fail the audit). Does not test the work budget.
void recover_via_traversal(retriangulate::Mesh2d& mesh, const Interner& interner, std::uint32_t u,
                           std::uint32_t v);

} // namespace tessik::geometry::kernel::retriangulate_recover
