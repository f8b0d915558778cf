// Booleans of closed triangle soups through one arrangement of their triangles.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "tessik/geometry/kernel/soup.hpp"

namespace tessik::geometry::kernel::arrangement::boolean {

struct SoupResult {
    Soup tris;
    bool conforming = false;
};

struct DifferenceResult {
    Soup tris;
    bool changed = false;
};

struct LenientDifferenceResult {
    Soup tris;
    bool changed = false;
    bool conforming = false;
};

// `op`: 0 difference, 1 union, 2 intersection.
SoupResult boolean_with_conformity(const Soup& a, const Soup& b, std::uint8_t op);
// The strict subtraction of several cutter components; nothing when it cannot be told.
std::optional<DifferenceResult> difference_all(const Soup& host, std::span<const Soup> cutters);
LenientDifferenceResult difference_all_lenient_with_conformity(const Soup& host,
                                                               std::span<const Soup> cutters);
// The union of any number of closed operands in one arrangement; conforming when every
// constraint was honoured. The budget is not tested: callers do.
SoupResult union_all(std::span<const Soup> operands);

} // namespace tessik::geometry::kernel::arrangement::boolean
