// Reading B-spline knot data as IFC stores it: distinct knot values with multiplicities.
#pragma once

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

} // namespace tessik::geometry::advanced_face::bspline_parse
