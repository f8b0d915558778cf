// Reading B-spline knot data as IFC stores it: distinct knot values with multiplicities.
#pragma once

#include "tessik/core/decoder.hpp"
#include "tessik/geometry/error.hpp"

#include <span>
#include <vector>

namespace tessik::geometry::advanced_face::bspline_parse {

// Hostile files can claim huge multiplicities; these caps keep one surface's knot data small.
inline constexpr double MAX_MULTIPLICITY = 1024;
inline constexpr std::size_t MAX_EXPANDED_KNOTS = 65536;

// Knot i repeated multiplicities[i] times (clamped to [0, 1024]), over the shorter of the two
// lists. An expansion past 65,536 entries gives an empty vector, which evaluates to nothing.
std::vector<double> expand_knots(std::span<const double> knots,
                                 std::span<const double> multiplicities);

// WeightsData (attribute 12) of an IfcRationalBSplineSurfaceWithKnots, row by row. Every row
// must be a list and every weight a finite number above zero: a zero or negative weight has no
// meaning on a surface and would divide the evaluation by nothing.
Result<std::vector<std::vector<double>>> parse_rational_weights(const core::DecodedEntity& surface);

} // namespace tessik::geometry::advanced_face::bspline_parse
