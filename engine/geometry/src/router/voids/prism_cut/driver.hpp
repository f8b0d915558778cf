// The prism cut of one host: every opening that is a straight prism stack is cut out of the
// closed host in f64 geometry, the faces lining it rebuilt, the result consolidated, repaired
// and judged by its volume balance. Openings it does not take are handed back for the later
// strategies.
#pragma once

#include <optional>

#include "tessik/geometry/mesh.hpp"
#include "tessik/geometry/router/voids/voids.hpp"

namespace tessik::geometry::program::execute {
class Execution;
}

namespace tessik::geometry::router::voids::prism_cut {

// The switch "TESSIK_PRISM_CUT", read once per process: off only for exactly "0".
bool enabled();

// The smallest prism volume that is cut, by tessellation quality: 1e-9 at High and Highest,
// 1e-4 below.
double volume_floor(std::uint8_t quality);

struct PrismCutResult {
    Mesh mesh;
    // The openings left over, in `merged_cutters` order; absent when every opening was cut.
    std::optional<VoidContext> rest;
};

// Nothing when the prism cut does not apply: the host and the context are never changed. Reads
// only the execution's tessellation quality and records nothing.
std::optional<PrismCutResult> try_prism_cut(const program::execute::Execution& execution,
                                            const Mesh& host, const VoidContext& context);

} // namespace tessik::geometry::router::voids::prism_cut
