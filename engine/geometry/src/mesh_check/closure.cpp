/*
 * Judges whether a mesh is closed by counting, in an EdgeLedger, how often each undirected edge is
 * walked either way. The checks differ in the vertex key, in what a collapsed triangle does and in
 * how strictly the counts must match. closed_enough_to_emit alone forgives leftover edges, by
 * handing them to hairline_closed.
 */
#include "tessik/geometry/mesh_check/closure.hpp"

#include <cmath>
#include <limits>

#include "mesh_check/hairline.hpp"

namespace tessik::geometry::mesh_check::closure {
namespace {

ClosureVerdict verdict_of(const EdgeLedger& ledger) {
    ClosureVerdict v;
    // Kept apart because an empty unbalanced list alone cannot tell a closed mesh from one without
    // edges.
    v.has_edges = !ledger.edges.empty();
    ledger.unbalanced([&](const UnbalancedEdge& e) { v.unbalanced.push_back(e); });
    return v;
}

} // namespace

ClosureVerdict ClosureVerdict::for_mesh(const Mesh& mesh) {
    return verdict_of(EdgeLedger::build(mesh, ledger::key::CellSize{CELL}, DegeneratePolicy::Skip));
}

ClosureVerdict ClosureVerdict::for_mesh_in_units(const Mesh& mesh, double unit_scale) {
    // With a unit_scale of 0.001 the cell becomes 1000 times CELL in mesh units; a zero, negative
    // or non-finite scale falls back to CELL.
    const double h = (std::isfinite(unit_scale) && unit_scale > 0.0) ? CELL / unit_scale : CELL;
    return verdict_of(EdgeLedger::build(mesh, ledger::key::CellSize{h}, DegeneratePolicy::Skip));
}

bool strictly_paired_at(const Mesh& mesh, double scale) {
    const EdgeLedger l =
        EdgeLedger::build(mesh, ledger::key::GridScale{scale}, DegeneratePolicy::Skip);
    if (l.edges.empty() || l.aborted) return false;
    bool paired = true;
    l.edges.for_each([&](std::uint64_t, const ledger::EdgeCounts& c) {
        // Stricter than balance: an edge walked twice each way fails.
        paired = paired && c.forward == 1 && c.backward == 1;
    });
    return paired;
}

bool closed_enough_to_emit(const Mesh& mesh) {
    const ClosureVerdict v = ClosureVerdict::for_mesh(mesh);
    if (!v.has_edges) return false;
    return v.unbalanced.empty() || hairline::hairline_closed(v.unbalanced);
}

bool directed_closed_exact(const Mesh& mesh) {
    if (mesh.indices.empty()) return false;
    // Two corners with identical bits abort the build, so one collapsed triangle fails the mesh.
    const EdgeLedger l = EdgeLedger::build(mesh, ledger::key::ExactBits{}, DegeneratePolicy::Abort);
    if (l.aborted) return false;
    bool balanced = true;
    l.edges.for_each([&](std::uint64_t, const ledger::EdgeCounts& c) {
        balanced = balanced && c.forward == c.backward;
    });
    return balanced;
}

std::size_t undirected_defect_count(const Mesh& mesh) {
    const EdgeLedger l =
        EdgeLedger::build(mesh, ledger::key::CellSize{CELL}, DegeneratePolicy::Skip);
    // Zero would read as free of defects, so a mesh without edges reports the largest count.
    if (l.edges.empty()) return std::numeric_limits<std::size_t>::max();
    std::size_t defects = 0;
    l.edges.for_each([&](std::uint64_t, const ledger::EdgeCounts& c) {
        // Direction is ignored: two forward uses pass, one or four uses count as a single defect.
        defects += std::uint32_t(c.forward + c.backward) != 2;
    });
    return defects;
}

} // namespace tessik::geometry::mesh_check::closure
