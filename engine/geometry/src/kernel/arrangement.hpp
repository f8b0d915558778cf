// The arrangement of any number of closed triangle soups at once: every operand against every
// other, each source triangle re-triangulated once with what all the others put on it, over one
// set of exact vertices shared by all operands.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "kernel/arrangement/binary.hpp"
#include "kernel/interner.hpp"
#include "kernel/soup.hpp"

namespace tessik::geometry::kernel::arrangement {

struct ManyArrangement {
    Interner interner;
    // One entry per operand, in operand order: its pieces in the order of their source
    // triangles.
    std::vector<std::vector<Piece>> pieces;
    // Constraint segments not honoured, over all operands; 1 for a refused input.
    std::size_t nonconforming = 0;
    // The work budget had tripped when the arrangement returned: it is incomplete.
    bool tripped = false;
};

// A refused input (a coordinate above 2^128 in magnitude, or not finite) gives one empty piece
// vector per operand and `nonconforming` 1.
ManyArrangement arrange_many(std::span<const Soup> operands);

} // namespace tessik::geometry::kernel::arrangement
