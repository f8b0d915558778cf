// Closedness verdicts, each a thin reading of one edge ledger.
#pragma once

#include <cstddef>
#include <vector>

#include "tessik/geometry/mesh_check/ledger.hpp"

namespace tessik::geometry::mesh_check::closure {

// The cell of the verdicts below: a vertex's key is its coordinates over CELL, rounded.
inline constexpr double CELL = 1e-4;

// Balanced on a 1e-4 cell: `unbalanced` in the ledger's (unspecified) order.
struct ClosureVerdict {
    std::vector<UnbalancedEdge> unbalanced;
    bool has_edges = false;

    static ClosureVerdict for_mesh(const Mesh& mesh);
    // The 1e-4 cell measured in the units that `unit_scale` converts to (h = 1e-4 / unit_scale
    // for a finite positive scale, 1e-4 otherwise).
    static ClosureVerdict for_mesh_in_units(const Mesh& mesh, double unit_scale);
};

// Every edge exactly once each way on the grid of step 1/scale; false for no edge.
bool strictly_paired_at(const Mesh& mesh, double scale);

// Balanced on the 1e-4 cell up to hairline cracks; false for no edge.
bool closed_enough_to_emit(const Mesh& mesh);

// Every edge as often one way as the other on exact f32 bits, with no degenerate triangle;
// false for a mesh without indices, true for one with indices but no edge.
bool directed_closed_exact(const Mesh& mesh);

// Edges not used exactly twice on the 1e-4 cell, either way; all ones for no edge.
std::size_t undirected_defect_count(const Mesh& mesh);

} // namespace tessik::geometry::mesh_check::closure

namespace tessik::geometry::mesh_check {
using closure::ClosureVerdict;
}
