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

// Where the stages of a lexicographic order start, given the exact order: where the fixed-width
// stage decides for both points (`decides_a`, then `decides_b`, asked only once the exact order
// found something), no stage would take a budget unit, so the exact sign answers now, or the
// stages start past the equal coordinates. Otherwise nothing now and the stages from the first
// coordinate, the exact sign answering only once the unit is taken.
struct Start {
    std::optional<Sign> now;
    int first = 0;
};
template <class DecidesA, class DecidesB>
Start start(const Order& o, DecidesA&& decides_a, DecidesB&& decides_b) {
    if (!(o.sign || o.equal > 0) || !decides_a() || !decides_b()) return {};
    if (o.sign) return {o.sign, 0};
    return {std::nullopt, o.equal};
}

// Whether p's fixed-width lambda (`fixed::cached_lambda`) exists and the fixed-width order of it
// and any other such point decides at every coordinate, without an overflow.
bool fixed_decides(const ImplicitPoint& p);

} // namespace tessik::geometry::kernel::exact_axes
