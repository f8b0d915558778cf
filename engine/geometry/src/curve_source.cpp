/*
 * Stateless helpers for curve reading: they refuse coordinates that single precision cannot hold,
 * measure a point's angle around a centre and pick which trim to use.
 */
#include "tessik/geometry/curve_source.hpp"

#include <cmath>
#include <string>

namespace tessik::geometry::curve_source {

Error invalid(std::string_view message) {
    return Error::geometry(message);
}

bool admits_f32(double value) {
    // 2^128 - 2^103 is the first magnitude that rounds to infinity in single precision.
    constexpr double LIMIT = 3.4028235677973366e38;
    // Strict, because the limit is halfway between the largest float, 2^128 - 2^104, and 2^128,
    // and that tie rounds up.
    return std::fabs(value) < LIMIT; // false for NaN
}

Result<void> admit_f32_range(std::span<const double> values) {
    for (const double v : values) {
        if (!admits_f32(v)) return std::unexpected(invalid(F32_RANGE_MESSAGE));
    }
    return {};
}

double angle_of_point(Vec3d point, Vec3d centre, Vec3d x_axis, Vec3d y_axis) {
    const Vec3d d = point - centre;
    // The result lies in -pi..pi: straight down the y axis gives -pi/2, not 3pi/2.
    return std::atan2(dot(d, y_axis), dot(d, x_axis));
}

TrimChoice choose_trim(bool has_parameter, bool has_point, bool prefer_cartesian) {
    if (has_point && (prefer_cartesian || !has_parameter)) return TrimChoice::Point;
    if (has_parameter) return TrimChoice::Parameter;
    return TrimChoice::None;
}

} // namespace tessik::geometry::curve_source
