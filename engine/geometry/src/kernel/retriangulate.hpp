// Projection of a triangle for exact 2D work in its plane.
#pragma once

#include <cstdint>
#include <utility>

#include "kernel.hpp"

namespace tessik::geometry::kernel::retriangulate {

inline constexpr std::uint8_t DEGENERATE_AXIS = 255;

// The coordinate axis to drop (0 x, 1 y, 2 z) and the exact orientation of (a, b, c) in the
// plane of the other two. Axes are tried by decreasing |component| of the f64 normal, the
// lower axis first on ties; the first whose exact orientation is not zero wins. Collinear or
// coincident corners give (DEGENERATE_AXIS, Zero). Coordinates must be finite.
std::pair<std::uint8_t, Sign> projection_axis(const Point3& a, const Point3& b, const Point3& c);

} // namespace tessik::geometry::kernel::retriangulate
