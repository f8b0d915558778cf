// B-spline basis functions, (rational) curve points and surface grids for advanced faces.
// The basis is the bottom-up Cox-de Boor recursion over the whole table, so it needs no span
// search and tolerates any knot vector: spans shorter than 1e-10 contribute nothing, and the
// domain is closed on the right so a clamped curve ends on its last control point.
#pragma once

#include "tessik/geometry/vec.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tessik::geometry::advanced_face::bspline {

inline constexpr std::uint32_t MAX_DEGREE = 64;

// Exactly n basis values N_0(t) .. N_{n-1}(t) of the given degree (capped at 64).
std::vector<double> bspline_basis_table(std::uint32_t degree, std::span<const double> knots,
                                        std::size_t n, double t);

// The curve point at t. With weights the point is normalised by the weighted basis sum (when it
// is positive); without, it is the plain sum.
Vec3d evaluate_bspline_curve(std::uint32_t degree, std::span<const Vec3d> control,
                             std::span<const double> weights, bool rational, double t,
                             std::span<const double> knots);

struct SurfaceGrid {
    std::vector<float> positions; // xyz triples, u outer and v inner
    std::vector<std::uint32_t> indices;
};

// (u_segments + 1) x (v_segments + 1) vertices over the surface's domain and two triangles per
// cell; none when the knot vectors are too short for the control grid.
std::optional<SurfaceGrid>
tessellate_bspline_surface(std::uint32_t u_degree, std::uint32_t v_degree,
                           const std::vector<std::vector<Vec3d>>& control,
                           std::span<const double> u_knots, std::span<const double> v_knots,
                           const std::vector<std::vector<double>>* weights,
                           std::uint32_t u_segments, std::uint32_t v_segments);

} // namespace tessik::geometry::advanced_face::bspline
