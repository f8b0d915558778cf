// Triangulated profile caps: a region's rings through the ear-clipping triangulator, with the
// cap recovery for incomplete caps that f32 rounding would flip.
#pragma once

#include "tessik/geometry/error.hpp"
#include "tessik/geometry/vec.hpp"

#include <cstddef>
#include <span>
#include <vector>

namespace tessik::geometry::profile_generic {

template <class T>
struct TriangulationOf {
    struct Point {
        T x;
        T y;
        bool operator==(const Point&) const = default;
    };
    // The outer ring's points, then every hole's points in hole order.
    std::vector<Point> points;
    // Three per triangle, counter-clockwise.
    std::vector<std::size_t> indices;
};

// Fails with an invalid profile for fewer than 3 outer points and with the triangulator's own
// message when ear clipping fails.
Result<TriangulationOf<double>> triangulate_rings(std::span<const Vec2d> outer,
                                                  std::span<const std::vector<Vec2d>> holes);

} // namespace tessik::geometry::profile_generic
