/*
 * Builds a unit x axis and a unit z axis from two directions of any length; z is settled first and
 * x then gives way to it, so z keeps its direction.
 */
#include "tessik/geometry/axis_projection.hpp"

#include <cmath>

namespace tessik::geometry::axis_projection {

namespace {

using V = std::array<double, 3>;
constexpr double TOLERANCE = 1e-9;

double norm(const V& v) {
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}
V scaled(const V& v, double s) {
    return {v[0] * s, v[1] * s, v[2] * s};
}

} // namespace

std::pair<V, V> operator_xz_axes(const V& z_source, const V& x_source) {
    const double zl = norm(z_source);
    const V z = zl > TOLERANCE ? scaled(z_source, 1.0 / zl) : V{0.0, 0.0, 1.0};
    const double xl = norm(x_source);
    const V x0 = xl > TOLERANCE ? scaled(x_source, 1.0 / xl) : V{1.0, 0.0, 0.0};
    const double along = x0[0] * z[0] + x0[1] * z[1] + x0[2] * z[2];
    const V perpendicular{x0[0] - along * z[0], x0[1] - along * z[1], x0[2] - along * z[2]};
    const double pl = norm(perpendicular);
    if (pl > TOLERANCE) return {scaled(perpendicular, 1.0 / pl), z};
    // World Z crossed with z, or world X once z is nearly vertical; for a unit z the length stays
    // above 0.4, so the division holds. z = (0, 0, 1) gives x = (0, -1, 0).
    const V fallback = std::fabs(z[2]) < 0.9 ? V{-z[1], z[0], 0.0} : V{0.0, -z[2], z[1]};
    return {scaled(fallback, 1.0 / norm(fallback)), z};
}

} // namespace tessik::geometry::axis_projection
