// The re-triangulation of one source triangle of an arrangement: its points inserted one at a
// time, every constraint segment recovered as a chain of edges, and the sub-segments still missing
// counted. Everything runs on interned ids with exact predicates; no vertex is rounded.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "kernel/interner.hpp"
#include "kernel/retriangulate/mesh.hpp"

namespace tessik::geometry::kernel::retriangulate {

// The pieces of the source triangle (`tris`, in order) and the count of sub-segments it could not
// honour (`unhonoured`); nothing when the corners are exactly degenerate in every projection, and
// the caller then keeps the source triangle unsplit. New ids may be interned.
std::optional<Mesh2d> triangulate(const RetriInput& input, Interner& interner);

// The work order interned: corners as explicit points in source order; constraints with the
// lexicographically smaller end first, sorted, without repeats or collapsed pairs; loose points
// sorted without repeats.
Canonical canonicalize(const RetriInput& input, Interner& interner);

// The first steps of `triangulate`: the cleaned canonical form, and the mesh of the source
// triangle with every remaining constraint end and loose point inserted (until the budget
// trips); nothing for a degenerate source triangle. Recovery comes next.
struct Seeded {
    Mesh2d mesh;
    Canonical canonical;
};
std::optional<Seeded> seed(const RetriInput& input, Interner& interner);

namespace passes {

// Enforces the constraints, in order, until a pass finds none missing (true), within at most four
// passes. False at once when the budget has tripped, and false when the fourth pass still found a
// missing one or the budget tripped after a pass that did; true when there are no constraints.
bool recover(Mesh2d& mesh, const Interner& interner,
             std::span<const std::pair<std::uint32_t, std::uint32_t>> constraints);

} // namespace passes

} // namespace tessik::geometry::kernel::retriangulate
