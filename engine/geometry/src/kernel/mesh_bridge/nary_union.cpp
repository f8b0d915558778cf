// The n-ary union. All operands go into one arrangement, so a piece shared by several of them is
// decided once. The order repair exists for the coaxial-void case: three cutters meeting on a
// common plane can leave a union whose coplanar consolidation opens a seam in one operand order
// and not in another. Trying the other orders costs up to five further unions, so it is limited
// to three small operands.
#include "kernel/mesh_bridge/nary_union.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "csg/clipping_processor.hpp"
#include "kernel/arrangement/boolean.hpp"
#include "kernel/mesh_bridge.hpp"
#include "kernel/plane_weld/promotion.hpp"
#include "tessik/geometry/kernel/budget.hpp"
#include "tessik/geometry/mesh_check/ledger.hpp"

namespace tessik::geometry::kernel::mesh_bridge::nary_union {

namespace {

constexpr std::uint8_t UNION = 1;

// Index counts are read in whole triples; a trailing incomplete triple counts for nothing.
std::size_t triangles_of(std::span<const Mesh> meshes) {
    std::size_t n = 0;
    for (const Mesh& m : meshes) n += m.indices.size() / 3;
    return n;
}

// The union of many keeps a piece of a coplanar overlap from each operand unless both operands
// triangulated the overlap alike; where they did not, closed operands come back as an open union
// with the overlap doubled. The pairwise union decides coplanar pieces by their patches and has no
// such gap: it is folded over the operands instead, and taken when it is closed.
std::optional<Soup> fold_when_torn(std::span<const Soup> operands, const Soup& united) {
    if (operands.size() < 2 || arrangement::boolean::edges_balanced(united)) return std::nullopt;
    for (const Soup& s : operands)
        if (s.empty() || !arrangement::boolean::edges_balanced(s)) return std::nullopt;
    Soup acc = operands.front();
    for (std::size_t i = 1; i < operands.size(); ++i) {
        arrangement::boolean::SoupResult r =
            arrangement::boolean::boolean_with_conformity(acc, operands[i], UNION);
        if (r.refused || budget::tripped()) return std::nullopt;
        acc = std::move(r.tris);
    }
    if (!arrangement::boolean::edges_balanced(acc)) return std::nullopt;
    return acc;
}

} // namespace

Mesh arrange_once(std::span<const Mesh* const> meshes, bool promote) {
    if (budget::tripped()) return {};
    std::vector<Soup> soups;
    soups.reserve(meshes.size());
    for (const Mesh* m : meshes) soups.push_back(mesh_to_tris(*m));
    if (promote) plane_weld::promote_operands_mutually(soups);
    for (Soup& s : soups) s = orient_outward(std::move(s));
    arrangement::boolean::SoupResult united = arrangement::boolean::union_all(soups);
    if (budget::tripped()) return {};
    if (std::optional<Soup> folded = fold_when_torn(soups, united.tris)) united.tris = *folded;
    if (budget::tripped()) return {};
    return tris_to_mesh_impl(united.tris, true);
}

bool survives_consolidation_closed(const Mesh& mesh) {
    using namespace mesh_check::ledger;
    if (mesh.indices.empty()) return false;
    csg::ClippingProcessor consolidator;
    const Mesh consolidated = consolidator.consolidate_coplanar_with_unit_scale(Mesh(mesh), 1.0);
    if (consolidated.indices.empty()) return false;
    const EdgeLedger ledger =
        EdgeLedger::build(consolidated, key::CellSize{0.0001}, DegeneratePolicy::Skip);
    if (ledger.edges.empty() || ledger.aborted) return false;
    bool balanced = true;
    ledger.for_each_edge(
        [&](const auto&, const EdgeCounts& c) { balanced = balanced && c.forward == c.backward; });
    return balanced;
}

namespace detail {

NaryUnion arrange_with(std::span<const Mesh> meshes, bool promote, const Steps& steps) {
    if (budget::tripped()) return {};
    std::vector<const Mesh*> order;
    order.reserve(meshes.size());
    for (const Mesh& m : meshes) order.push_back(&m);
    NaryUnion first{steps.once(order, promote), Closure::Unchecked};
    const bool repairable = !budget::tripped() && meshes.size() == 3 && promote &&
                            triangles_of(meshes) <= REPAIR_TRIANGLES;
    if (!repairable) return first;
    if (steps.closed(first.mesh)) {
        first.closure = Closure::Closed;
        return first;
    }
    static constexpr std::array<std::array<std::size_t, 3>, 5> ORDERS = {
        {{0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}}};
    for (const auto& o : ORDERS) {
        const std::array<const Mesh*, 3> reordered = {&meshes[o[0]], &meshes[o[1]], &meshes[o[2]]};
        Mesh tried = steps.once(reordered, true);
        if (steps.closed(tried)) return {std::move(tried), Closure::Closed};
    }
    first.closure = Closure::Open;
    return first;
}

} // namespace detail

NaryUnion arrange(std::span<const Mesh> meshes, bool promote) {
    budget::begin();
    static const detail::Steps REAL{arrange_once, survives_consolidation_closed};
    return detail::arrange_with(meshes, promote, REAL);
}

} // namespace tessik::geometry::kernel::mesh_bridge::nary_union
