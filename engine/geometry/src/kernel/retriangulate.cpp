/*
 * Rounded arithmetic only ranks the axes here, and the exact predicate gives every sign, so
 * rounding can change which axis is picked but not whether its sign is right.
 */
#include "kernel/retriangulate.hpp"

#include <array>
#include <cmath>

#include "kernel/predicates.hpp"

namespace tessik::geometry::kernel::retriangulate {

std::pair<std::uint8_t, Sign> projection_axis(const Point3& a, const Point3& b, const Point3& c) {
    const double ux = b[0] - a[0], uy = b[1] - a[1], uz = b[2] - a[2];
    const double vx = c[0] - a[0], vy = c[1] - a[1], vz = c[2] - a[2];
    const std::array<double, 3> n{std::fabs(uy * vz - uz * vy), std::fabs(uz * vx - ux * vz),
                                  std::fabs(ux * vy - uy * vx)};
    // A stable three-element sort by decreasing magnitude.
    std::array<std::uint8_t, 3> order{0, 1, 2};
    // The strict comparison keeps ties in axis order: magnitudes (2, 5, 5) give 1, 2, 0.
    for (int i = 1; i < 3; ++i)
        for (int j = i; j > 0 && n[order[j]] > n[order[j - 1]]; --j)
            std::swap(order[j], order[j - 1]);
    for (const std::uint8_t axis : order) {
        // A component that rounding left nonzero can be exactly zero, hence the fall-through to
        // the next axis.
        const Sign s = predicates::orient2d(a, b, c, axis);
        if (s != Sign::Zero) return {axis, s};
    }
    return {DEGENERATE_AXIS, Sign::Zero};
}

} // namespace tessik::geometry::kernel::retriangulate
