/*
 * Tests the squared length itself for overflow: (3e200, 0, 4e200) sums to infinity, so it is
 * divided by 4e200 and gives about (0.75, 0, 1).
 */
#include "math/v3.hpp"

#include <algorithm>
#include <cmath>

namespace tessik::geometry::math::v3 {

std::array<double, 3> unoverflowed(const std::array<double, 3>& v) {
    const double x = v[0], y = v[1], z = v[2];
    const double s = z * z + (y * y + x * x);
    if (std::isfinite(s) || !std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return v;
    const double m = std::max({std::fabs(x), std::fabs(y), std::fabs(z)});
    return {x / m, y / m, z / m};
}

} // namespace tessik::geometry::math::v3
