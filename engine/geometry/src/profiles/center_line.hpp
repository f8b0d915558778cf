// A centre-line profile: an open curve thickened by half the thickness to each side, its two ends
// cut square across the curve's end segments; a curve that ends where it starts gives a band
// with a hole. Corners are mitred, so a band's area is the curve's length times the thickness.
#pragma once

#include "tessik/geometry/error.hpp"
#include "tessik/geometry/profile.hpp"

#include <span>

namespace tessik::geometry::profiles::center_line {

// The outer ring is counter-clockwise, a hole of a closed curve clockwise. Fails for a thickness
// that is not a positive finite length and for a curve of fewer than two distinct points (three
// when closed).
Result<Profile2D> center_line_region(std::span<const Vec2d> curve, double thickness);

} // namespace tessik::geometry::profiles::center_line
