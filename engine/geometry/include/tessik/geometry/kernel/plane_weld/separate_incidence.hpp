// The band test of the separate-incidence guard of the subtracting weld.
#pragma once

#include <cstdint>

#include "tessik/geometry/kernel/plane_weld/selection.hpp"

namespace tessik::geometry::kernel::plane_weld::separate_incidence {

inline constexpr std::uint8_t OUTSIDE = 0;
inline constexpr std::uint8_t INSIDE = 1;
inline constexpr std::uint8_t NO_ANSWER = 2;

// After 3 units of incidence work: INSIDE when all three corners of the triangle lie within the
// face's weld band, OUTSIDE when one does not (a NaN does not), NO_ANSWER when the incidence work
// limit is reached (the triangle is then not examined).
std::uint8_t checked_band(const Tri& triangle, const selection::Face& face);

} // namespace tessik::geometry::kernel::plane_weld::separate_incidence
