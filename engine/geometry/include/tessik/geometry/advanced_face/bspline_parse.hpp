// Reading B-spline knot data as IFC stores it: distinct knot values with multiplicities.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "tessik/core/decoder.hpp"

namespace tessik::geometry::advanced_face::bspline_parse {

// Hostile files can claim huge multiplicities; these caps keep one surface's knot data small.
inline constexpr double MAX_MULTIPLICITY = 1024;
inline constexpr std::size_t MAX_EXPANDED_KNOTS = 65536;

// Knot i repeated multiplicities[i] times (clamped to [0, 1024]), over the shorter of the two
// lists. An expansion past 65,536 entries gives an empty vector, which evaluates to nothing.
std::vector<double> expand_knots(std::span<const double> knots,
                                 std::span<const double> multiplicities);

// The WeightsData (attribute 12) of a rational B-spline surface, row by row: every row a list,
// every weight a number (through typed wrappers) that is finite and greater than zero. None for
// anything else, a record of fewer than 13 attributes included.
std::optional<std::vector<std::vector<double>>>
parse_rational_weights(const core::DecodedEntity& surface);

// The one message for weights that parse_rational_weights refuses.
inline constexpr const char* MALFORMED_WEIGHTS =
    "RationalBSplineSurface WeightsData is missing or malformed";

} // namespace tessik::geometry::advanced_face::bspline_parse
