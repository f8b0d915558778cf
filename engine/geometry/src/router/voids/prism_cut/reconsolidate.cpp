#include "router/voids/prism_cut/reconsolidate.hpp"

#include <utility>

#include "csg/clipping_processor.hpp"
#include "router/voids/prism_cut/checks.hpp"
#include "router/voids/prism_cut/finish.hpp"
#include "router/voids/prism_cut/vertex_dedup.hpp"

namespace tessik::geometry::router::voids::prism_cut::reconsolidate {

namespace {

Mesh consolidated(Mesh&& mesh, const Mesh& host) {
    csg::ClippingProcessor clipper{{}, 1e-6, 1.0};
    return clipper.consolidate_prism_cut(std::move(mesh), host).mesh;
}

ConsolidatedCut judged(Mesh&& mesh) {
    mesh_check::ClosureVerdict verdict = mesh_check::ClosureVerdict::for_mesh(mesh);
    return {std::move(mesh), std::move(verdict), std::nullopt};
}

bool origin_is_zero(const Mesh& m) {
    return m.origin[0] == 0.0 && m.origin[1] == 0.0 && m.origin[2] == 0.0;
}

// Equal in every field, the coordinates bit for bit: a consolidation of one is a consolidation
// of the other.
bool same_mesh(const Mesh& a, const Mesh& b) {
    return a == b && same_float_bits(a.positions, b.positions) &&
           same_float_bits(a.normals, b.normals);
}

} // namespace

ConsolidatedCut consolidate(Mesh&& raw_cut, const Mesh& host, std::span<const PTri> tris) {
    ConsolidatedCut first = judged(consolidated(std::move(raw_cut), host));
    const bool opened = !first.verdict.has_edges || !first.verdict.unbalanced.empty();
    // Away from the zero origin the seam closing repairs the consolidation instead.
    if (!opened || !origin_is_zero(host)) return first;
    if (unmatched_count(first.mesh) == 0) return first;
    Mesh raw = mesh_from_ptris(tris, host);
    if (unmatched_count(raw) != 0) return first;

    // The first consolidation was of the raw cut itself, so when merging its vertices changes
    // nothing the second would only make the same open mesh again.
    Mesh deduped = dedup_cut_vertices_within(raw, host, false);
    if (!same_mesh(deduped, raw)) {
        ConsolidatedCut second = judged(consolidated(std::move(deduped), host));
        if (second.verdict.has_edges && second.verdict.unbalanced.empty() &&
            result_volume_within_bounds(raw, second.mesh, 0.0))
            return second;
    }

    std::optional<CutVerdict> v = finish_cut_verdict(raw, host);
    if (v && v->closed && unmatched_count(v->mesh) == 0) {
        ConsolidatedCut kept = judged(std::move(raw));
        kept.finished = std::move(v);
        return kept;
    }
    return first;
}

} // namespace tessik::geometry::router::voids::prism_cut::reconsolidate
