// B-spline curves (optionally rational) over plain values: knot expansion from distinct values
// and multiplicities, evaluation by de Boor's recurrence, and sampling span by span.
// The curve dispatch does not route B-spline records here yet; it refuses them by type name.
#pragma once

#include "tessik/geometry/error.hpp"
#include "tessik/geometry/tessellation.hpp"
#include "tessik/geometry/vec.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tessik::geometry::profiles::bspline {

// A validated curve: knots.size() == control.size() + degree + 1, knots non-decreasing, weights
// empty (polynomial) or one positive finite weight per control point.
struct BSplineCurve {
    std::uint32_t degree = 0;
    std::vector<Vec3d> control;
    std::vector<double> knots;
    std::vector<double> weights;

    double first_parameter() const { return knots[degree]; }
    double last_parameter() const { return knots[knots.size() - 1 - degree]; }
};

// Builds the full knot vector from distinct knot values and their multiplicities and checks the
// counts; a refusal names what is wrong ("B-spline knot count ..." and the like).
Result<BSplineCurve> make_curve(std::uint32_t degree, std::vector<Vec3d> control,
                                std::span<const double> knot_values,
                                std::span<const std::uint32_t> multiplicities,
                                std::vector<double> weights = {});

// The point at parameter u, clamped to [first_parameter, last_parameter].
Vec3d evaluate(const BSplineCurve& curve, double u);

// Segments per non-empty knot span: 4 x degree at Medium, kept within 2..64 scaled by the
// quality factor (as `tessellation::scale_segments`).
std::size_t segments_per_span(std::uint32_t degree, tessellation::TessellationQuality quality);

// The curve sampled over its parameter range: every distinct knot inside the range is a sample,
// with segments_per_span steps between neighbours.
std::vector<Vec3d> sample(const BSplineCurve& curve, tessellation::TessellationQuality quality);

} // namespace tessik::geometry::profiles::bspline
