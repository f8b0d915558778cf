// Coplanar consolidation of a prism cut, with a re-try from the raw cut for hosts at the zero
// origin when the consolidation opened a mesh that was closed before it.
#pragma once

#include <optional>
#include <span>

#include "router/voids/prism_cut/finish.hpp"
#include "router/voids/prism_cut/ptri.hpp"
#include "tessik/geometry/mesh.hpp"
#include "tessik/geometry/mesh_check/closure.hpp"

namespace tessik::geometry::router::voids::prism_cut::reconsolidate {

struct ConsolidatedCut {
    Mesh mesh;
    mesh_check::ClosureVerdict verdict;
    // `finish_cut_verdict(mesh, host)`, when the choice of `mesh` already made it.
    std::optional<CutVerdict> finished;
};

// `tris` is the cut host as triangles, from which `raw` was built with `host` as template.
ConsolidatedCut consolidate(Mesh&& raw, const Mesh& host, std::span<const PTri> tris);

} // namespace tessik::geometry::router::voids::prism_cut::reconsolidate
