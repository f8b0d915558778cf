// The coordinates a point has exactly by how it is written. Cuts of boxes and prisms meet
// intersection points on vertical edges and level faces at every turn, and two such points (or
// one and the edge's end) agree on their leading coordinates: every filter leaves their order
// open and the exact stages pay for it, though the shared coordinates are plain doubles of the
// writing. Reading those first settles the order, or tells how many leading coordinates are
// equal, exactly.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "kernel.hpp"

namespace tessik::geometry::kernel::exact_axes {

// A bit per axis in `mask`, with the coordinate in `v`: all of an input point's; an
// intersection point's on an axis its line keeps, or where one of its planes is perpendicular
// to the axis. The point must exist (its denominator not zero), so that its line and planes are
// proper.
struct Axes {
    std::array<double, 3> v{};
    std::uint8_t mask = 0;
};
Axes of(const ImplicitPoint& p);

// The lexicographic order of a against b (Negative: a comes first) as far as both have exact
// coordinates: the sign when those settle it, else how many leading coordinates are equal.
struct Order {
    std::optional<Sign> sign;
    int equal = 0;
};
Order order(const Axes& a, const Axes& b);

// Whether p's fixed-width lambda (`fixed::cached_lambda`) exists and the fixed-width order of it
// and any other such point decides at every coordinate, without an overflow.
bool fixed_decides(const ImplicitPoint& p);

} // namespace tessik::geometry::kernel::exact_axes
