/*
 * Builds perpendicular axes from directions that may be missing, parallel or of any length. Both
 * axis builders subtract from the x direction its part along z and normalise the rest with
 * length_and_unit. operator_xz_axes substitutes defaults where a direction is unusable, whereas
 * linear_placement_axes returns nothing when no y axis can be formed.
 */
#include "axis_projection.hpp"

#include <algorithm>
#include <cmath>

namespace tessik::geometry::axis_projection {

namespace {

using V = std::array<double, 3>;
constexpr double TOLERANCE = 1e-9;

V scaled(const V& v, double s) {
    return {v[0] * s, v[1] * s, v[2] * s};
}

} // namespace

std::pair<double, V> length_and_unit(const V& v) {
    const double plain = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // Also taken when the squares underflow, as for components of 1e-200; the vector then comes
    // back unscaled.
    if (plain == 0.0) return {0.0, v};
    if (std::isfinite(plain)) return {plain, scaled(v, 1.0 / plain)};
    // The squares overflowed, so the largest component is divided out first: (3e200, 4e200, 0)
    // becomes (0.75, 1, 0) of length 1.25, giving 5e200.
    const double largest = std::max({std::fabs(v[0]), std::fabs(v[1]), std::fabs(v[2])});
    const V reduced = scaled(v, 1.0 / largest);
    const double length =
        std::sqrt(reduced[0] * reduced[0] + reduced[1] * reduced[1] + reduced[2] * reduced[2]);
    return {largest * length, scaled(reduced, 1.0 / length)};
}

std::pair<V, V> operator_xz_axes(const V& z_source, const V& x_source) {
    const auto [zl, z_unit] = length_and_unit(z_source);
    const V z = zl > TOLERANCE ? z_unit : V{0.0, 0.0, 1.0};
    const auto [xl, x_unit] = length_and_unit(x_source);
    const V x0 = xl > TOLERANCE ? x_unit : V{1.0, 0.0, 0.0};
    const double along = x0[0] * z[0] + x0[1] * z[1] + x0[2] * z[2];
    const V perpendicular{x0[0] - along * z[0], x0[1] - along * z[1], x0[2] - along * z[2]};
    const auto [pl, p_unit] = length_and_unit(perpendicular);
    if (pl > TOLERANCE) return {p_unit, z};
    // Reached when x runs along z. Each choice is perpendicular to z, and the limit keeps it from
    // vanishing: for z = (0, 0, 1) the first would be zero, the second is (0, -1, 0).
    const V fallback = std::fabs(z[2]) < 0.9 ? V{-z[1], z[0], 0.0} : V{0.0, -z[2], z[1]};
    return {length_and_unit(fallback).second, z};
}

std::optional<std::array<V, 3>> linear_placement_axes(const CurveFrame& frame,
                                                      const std::optional<V>& axis,
                                                      const std::optional<V>& ref_direction) {
    const auto in_frame = [&](const V& k) {
        V out;
        for (int i = 0; i < 3; ++i)
            out[i] = k[0] * frame.a[i] + k[1] * frame.b[i] + k[2] * frame.c[i];
        return out;
    };
    // z is returned with the length it has here; it is not normalised.
    const V z = axis ? in_frame(*axis) : frame.c;
    const V r = ref_direction ? in_frame(*ref_direction) : frame.a;
    const double along = r[0] * z[0] + r[1] * z[1] + r[2] * z[2];
    const V perpendicular{r[0] - along * z[0], r[1] - along * z[1], r[2] - along * z[2]};
    const auto [pl, p_unit] = length_and_unit(perpendicular);
    const V x = pl > 1e-12 ? p_unit : frame.a;
    const V y_raw{z[1] * x[2] - z[2] * x[1], z[2] * x[0] - z[0] * x[2], z[0] * x[1] - z[1] * x[0]};
    const auto [yl, y] = length_and_unit(y_raw);
    // Happens when x fell back to frame.a and that runs along z as well; the negation also refuses
    // NaN.
    if (!(yl > 1e-12)) return std::nullopt;
    return std::array<V, 3>{x, y, z};
}

} // namespace tessik::geometry::axis_projection
