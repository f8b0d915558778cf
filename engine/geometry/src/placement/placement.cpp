/*
 * Turns an axis placement into a 4x4 matrix, words placement errors, and converts them into the
 * geometry library's general error. The matrix gets its X and Z from the shared axis projection
 * and its Y from their cross product, with the location as the fourth column. In the conversion,
 * stops and decoder errors keep their own kind so that callers can still tell them apart; the
 * remaining kinds survive only as their message.
 */
#include "tessik/geometry/placement/placement.hpp"
#include "tessik/core/overloaded.hpp"

#include <cmath>

#include <fmt/format.h>

#include "axis_projection.hpp"
#include "tessik/geometry/error.hpp"

namespace tessik::geometry::placement {

namespace {

Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// The vector must have a length above zero: a zero vector divides 0 by 0 and gives NaN components.
Vec3 normalised(const Vec3& v) {
    const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    return {v[0] / l, v[1] / l, v[2] / l};
}

using ::tessik::core::Overloaded;

} // namespace

std::string PlacementError::message() const {
    return std::visit(
        Overloaded{
            [](const Cyclic& e) { return fmt::format("placement chain is cyclic at #{}", e.id); },
            [](const Unsupported& e) {
                return fmt::format("#{}: unsupported placement record {}", e.id, e.type);
            },
            [](const Missing& e) { return fmt::format("#{}: missing {}", e.id, e.what); },
            [](const Invalid& e) { return fmt::format("#{}: {}", e.id, e.what); },
            [](const Stopped& e) { return e.stop.message(); },
            [](const Core& e) { return e.error.message(); },
        },
        kind_);
}

// The axis-projection steps are the same as an operator's: Z from the axis, X from the reference
// direction made perpendicular to Z.
Matrix Axis2Placement::matrix() const {
    // An unset direction goes in as the zero vector, so the projection sees unset and zero-length
    // directions alike.
    const auto [x, z] = axis_projection::operator_xz_axes(
        axis.value_or(Vec3{0.0, 0.0, 0.0}), ref_direction.value_or(Vec3{0.0, 0.0, 0.0}));
    // Z cross X, in that order, keeps the frame right-handed: Z (0,0,1) and X (1,0,0) give Y
    // (0,1,0).
    const Vec3 y = normalised(cross(z, x));
    Matrix m;
    for (int r = 0; r < 3; ++r) {
        m.at(r, 0) = x[r];
        m.at(r, 1) = y[r];
        m.at(r, 2) = z[r];
        m.at(r, 3) = location[r];
    }
    return m;
}

} // namespace tessik::geometry::placement

namespace tessik::geometry {

Error::Error(const placement::PlacementError& error) : kind_(Geometry{error.message()}) {
    if (const auto* stop = error.get_if<placement::PlacementError::Stopped>())
        kind_ = Stopped{stop->stop};
    else if (const auto* core = error.get_if<placement::PlacementError::Core>())
        kind_ = Core{core->error};
}

} // namespace tessik::geometry
