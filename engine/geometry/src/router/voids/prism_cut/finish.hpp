// The last judgement of a prism cut before it may replace the host: thin triangles and
// near-duplicate vertices are removed until nothing changes, the closure is judged, and the
// choices between a mesh and its seam-closed or refined version are made.
#pragma once

#include <optional>

#include "tessik/geometry/mesh.hpp"

namespace tessik::geometry::router::voids::prism_cut {

// A judged cut: `closed` when the mesh has no open edge at all (hairline gaps are open).
struct CutVerdict {
    Mesh mesh;
    bool closed = false;
};

// Every edge of the 1e-4 ledger used as often each way, with at least one edge.
bool strictly_closed(const Mesh& mesh);
// At least one edge on the 1e-4 ledger, and its open edges none or only hairline gaps.
bool acceptably_closed(const Mesh& mesh);
// Edges of the 1e-3 ledger whose two counters differ.
std::size_t unmatched_count(const Mesh& mesh);

// Thin triangles (2^-16) dropped and vertices de-duplicated against the host until the index
// count stops changing, then judged; the input without removal is judged when the removal opened
// it. Nothing when neither is acceptably closed or an index count grows.
std::optional<CutVerdict> finish_cut_verdict(const Mesh& mesh, const Mesh& host);

// The harder repair: up to five passes of thin-triangle removal with neighbour splitting and
// de-duplication; only a clean, strictly closed result.
std::optional<Mesh> repaired_finish(const Mesh& mesh, const Mesh& host);

// The seam-closed mesh when there is one, else the mesh.
Mesh adopt_seam_closure(Mesh&& mesh, std::optional<Mesh>&& seam_closed);

// Whether a refined mesh may replace the current one: strictly closed, and still strictly closed
// once its thin triangles are dropped (or split, when dropping only leaves hairline gaps).
bool can_adopt_refinement(const Mesh& refined);

} // namespace tessik::geometry::router::voids::prism_cut
