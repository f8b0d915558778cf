#include "router/voids/prism_cut/finish.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "mesh_check/hairline.hpp"
#include "router/voids/prism_cut/vertex_dedup.hpp"
#include "tessik/geometry/mesh_check/closure.hpp"
#include "tessik/geometry/mesh_check/ledger.hpp"

namespace tessik::geometry::router::voids::prism_cut {

namespace {

using mesh_check::DegeneratePolicy;
using mesh_check::EdgeLedger;
namespace key = mesh_check::ledger::key;

constexpr double THIN = 0.0000152587890625;

// Drops thin triangles; false when the index count grew or stopped being whole triples, which
// is refused rather than repaired.
bool drop_thin(Mesh& mesh, std::uint8_t mode) {
    const std::size_t before = mesh.indices.size();
    mesh.drop_thin_triangles_inner(mode, THIN);
    return mesh.indices.size() <= before && mesh.indices.size() % 3 == 0;
}

// Edges exist, and the open ones are none or only hairline gaps.
bool accepts(const mesh_check::ClosureVerdict& v) {
    return v.has_edges &&
           (v.unbalanced.empty() || mesh_check::hairline::hairline_closed(v.unbalanced));
}

} // namespace

bool strictly_closed(const Mesh& mesh) {
    const EdgeLedger l = EdgeLedger::build(mesh, key::CellSize{1e-4}, DegeneratePolicy::Skip);
    if (l.edges.empty() || l.aborted) return false;
    bool balanced = true;
    l.edges.for_each([&](std::uint64_t, const mesh_check::ledger::EdgeCounts& c) {
        balanced = balanced && c.forward == c.backward;
    });
    return balanced;
}

bool acceptably_closed(const Mesh& mesh) {
    return accepts(mesh_check::ClosureVerdict::for_mesh(mesh));
}

std::size_t unmatched_count(const Mesh& mesh) {
    const EdgeLedger l = EdgeLedger::build(mesh, key::GridScale{1000.0}, DegeneratePolicy::Skip);
    std::size_t n = 0;
    l.edges.for_each([&](std::uint64_t, const mesh_check::ledger::EdgeCounts& c) {
        n += c.forward != c.backward;
    });
    return n;
}

std::optional<CutVerdict> finish_cut_verdict(const Mesh& mesh, const Mesh& host) {
    Mesh w = mesh;
    if (!drop_thin(w, 0)) return std::nullopt;
    // Dropping thin triangles again changes nothing while no vertex moved since the last drop:
    // each triangle is judged by its own corners alone. So the drops go on only after a
    // de-duplication that moved some vertex: done in place, it moved one as the positions before
    // and after would compare, when a snapped coordinate differs or some coordinate is NaN
    // (unequal to itself, and never snapped).
    const auto snap = [&] {
        if (snap_cut_vertices_within(w, host, false)) return true;
        return std::ranges::any_of(w.positions, [](float c) { return std::isnan(c); });
    };
    for (bool moved = snap(); moved; moved = snap()) {
        const std::size_t before = w.indices.size();
        if (!drop_thin(w, 0)) return std::nullopt;
        if (w.indices.size() == before) break;
    }
    const mesh_check::ClosureVerdict v = mesh_check::ClosureVerdict::for_mesh(w);
    if (accepts(v)) {
        if (!v.unbalanced.empty() && w.indices.size() != mesh.indices.size())
            if (std::optional<Mesh> repaired = repaired_finish(mesh, host))
                return CutVerdict{std::move(*repaired), true};
        return CutVerdict{std::move(w), v.unbalanced.empty()};
    }
    Mesh a = dedup_cut_vertices_within(mesh, host, false);
    const mesh_check::ClosureVerdict va = mesh_check::ClosureVerdict::for_mesh(a);
    if (accepts(va)) return CutVerdict{std::move(a), va.unbalanced.empty()};
    return std::nullopt;
}

std::optional<Mesh> repaired_finish(const Mesh& mesh, const Mesh& host) {
    Mesh w = mesh;
    for (int pass = 0; pass < 5; ++pass) {
        w.drop_thin_triangles_inner(1, THIN);
        snap_cut_vertices_within(w, host, false);
        if (!w.needs_degenerate_cleanup()) break;
    }
    if (w.indices.size() % 3 != 0 || w.needs_degenerate_cleanup()) return std::nullopt;
    if (!strictly_closed(w)) return std::nullopt;
    return w;
}

Mesh adopt_seam_closure(Mesh&& mesh, std::optional<Mesh>&& seam_closed) {
    if (!seam_closed) return std::move(mesh);
    return std::move(*seam_closed);
}

bool can_adopt_refinement(const Mesh& refined) {
    if (!strictly_closed(refined)) return false;
    Mesh c = refined;
    c.drop_thin_triangles_inner(0, THIN);
    if (strictly_closed(c)) return true;
    if (!mesh_check::closure::closed_enough_to_emit(c)) return false;
    Mesh d = refined;
    d.drop_thin_triangles_inner(1, THIN);
    return strictly_closed(d);
}

} // namespace tessik::geometry::router::voids::prism_cut
