// The extent of a model's placements, from one to three passes of the record scanner, to decide
// whether geometry must be moved near the origin before it is built.
#pragma once

#include <array>
#include <cstddef>
#include <limits>
#include <string_view>

namespace tessik::core::model_bounds {

// Coordinates beyond this magnitude (in scaled units) count as far from the origin.
inline constexpr double DISTANT_COORDINATE = 1000.0;

struct PlacementBounds {
    // In the file's own length unit. Empty bounds have the lower corner at the largest finite
    // double and the upper corner at its negative on every axis, and count 0.
    std::array<double, 3> min{std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
                              std::numeric_limits<double>::max()};
    std::array<double, 3> max{-std::numeric_limits<double>::max(),
                              -std::numeric_limits<double>::max(),
                              -std::numeric_limits<double>::max()};
    // Points taken.
    std::size_t count = 0;

    void add(const std::array<double, 3>& p);
};

// The bounds of the Location points of every IfcAxis2Placement3D and of every other Cartesian
// point with a coordinate beyond DISTANT_COORDINATE once multiplied by `length_unit_scale`; when
// no point qualifies, the bounds of all Cartesian points. A scale that is not a positive finite
// number is taken as 1.
PlacementBounds scan_placement_bounds(std::string_view bytes, double length_unit_scale);

} // namespace tessik::core::model_bounds
