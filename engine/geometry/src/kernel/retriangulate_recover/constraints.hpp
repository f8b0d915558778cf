// Constraint recovery in a 2D triangulation of one source triangle: a constraint segment becomes a
// chain of edges through the vertices lying on it.
#pragma once

#include <cstdint>
#include <vector>

#include "kernel/interner.hpp"
#include "kernel/retriangulate/mesh.hpp"

namespace tessik::geometry::kernel::retriangulate_recover::constraints {

// The chain of vertices one enforcement of a constraint found, the vertices it was found among and
// the budget units the search took. The chain depends on the vertices alone, and the recovery
// passes after the first mostly meet the same vertices again.
struct KeptChain {
    std::vector<std::uint32_t> among;
    std::vector<std::uint32_t> chain;
    std::uint64_t units = 0;
};

// Makes every sub-segment of the constraint (a, b) an edge where it can. True when at least one
// sub-segment was missing when its turn came, whether or not it was recovered; false only when all
// were present, which is what lets the recovery passes stop. Does not test the work budget. With
// `kept`, a chain found among the same vertices before is taken from it, its units charged
// instead of its questions asked, and a chain searched for is kept there.
bool enforce_constraint(retriangulate::Mesh2d& mesh, const Interner& interner, std::uint32_t a,
                        std::uint32_t b, KeptChain* kept = nullptr);

// Ascending indices of the triangles with an edge that (u, v) properly crosses: the channel a
// missing sub-segment clears.
std::vector<std::size_t> crossed_channel(retriangulate::Mesh2d& mesh, const Interner& interner,
                                         std::uint32_t u, std::uint32_t v);

} // namespace tessik::geometry::kernel::retriangulate_recover::constraints
