// Guards for 3-vectors of f64.
#pragma once

#include <array>

namespace tessik::geometry::math::v3 {

// A vector whose squared length overflows although every component is finite is divided by its
// largest absolute component, so that a later normalisation cannot overflow; any other vector is
// returned unchanged.
std::array<double, 3> unoverflowed(const std::array<double, 3>& v);

} // namespace tessik::geometry::math::v3
