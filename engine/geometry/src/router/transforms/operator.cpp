/*
 * Turns a decoded transformation operator into a matrix by reading its scales and axes, making the
 * axes perpendicular and writing them as scaled columns beside the origin. Decoding errors end the
 * work at once, while absent optional values take defaults; only the origin is required. The axis
 * work is shared with axis_projection, and the second axis is settled last because it depends on
 * the other two.
 */
#include "router/transforms/operator.hpp"

#include <cmath>

#include "axis_projection.hpp"

namespace tessik::geometry::router::transforms::operator_ {

namespace {

using core::DecodedEntity;
using core::EntityDecoder;
using core::IfcType;
using placement::Vec3;

enum class Kind { Planar, PlanarNonUniform, Spatial, SpatialNonUniform };

// Returns nothing for any type outside the four, which parse_transformation_operator turns into a
// refusal.
std::optional<Kind> kind_of(const IfcType& type) {
    switch (type.variant()) {
    case IfcType::IfcCartesianTransformationOperator2D:
        return Kind::Planar;
    case IfcType::IfcCartesianTransformationOperator2DnonUniform:
        return Kind::PlanarNonUniform;
    case IfcType::IfcCartesianTransformationOperator3D:
        return Kind::Spatial;
    case IfcType::IfcCartesianTransformationOperator3DnonUniform:
        return Kind::SpatialNonUniform;
    default:
        return std::nullopt;
    }
}

double dot(const Vec3& a, const Vec3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

Vec3 scaled(const Vec3& v, double s) {
    return {v[0] * s, v[1] * s, v[2] * s};
}

Vec3 minus(const Vec3& a, const Vec3& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

// Treats an absent value and a non-finite one alike. Zero and negative values pass through
// unchanged.
double finite_or(std::optional<double> value, double fallback) {
    return value && std::isfinite(*value) ? *value : fallback;
}

} // namespace

Result<placement::Matrix> parse_transformation_operator(const DecodedEntity& record,
                                                        EntityDecoder& decoder) {
    const std::optional<Kind> kind = kind_of(record.ifc_type);
    if (!kind)
        return std::unexpected(Error(placement::unsupported(decoder, record.id, record.ifc_type)));
    const bool spatial = *kind == Kind::Spatial || *kind == Kind::SpatialNonUniform;

    // Two layers are checked: the outer one reports a decoding error, the inner one an absent
    // point.
    auto origin = decoder.point3_at(record, 2);
    if (!origin) return std::unexpected(Error(std::move(origin.error())));
    if (!*origin) return std::unexpected(Error(decoder.refuse_malformed(record.id)));

    // The second and third scales start as the first and fall back to it, not to 1: a first scale
    // of 2 with no others gives 2, 2, 2. The spatial kind finds its extra scales one position
    // later than the planar kind because its third axis sits at index 4.
    const double s1 = finite_or(record.get_float(3), 1.0);
    double s2 = s1, s3 = s1;
    if (*kind == Kind::PlanarNonUniform) {
        s2 = finite_or(record.get_float(4), s1);
    } else if (*kind == Kind::SpatialNonUniform) {
        s2 = finite_or(record.get_float(5), s1);
        s3 = finite_or(record.get_float(6), s1);
    }

    auto axis1 = decoder.direction3_at(record, 0);
    if (!axis1) return std::unexpected(Error(std::move(axis1.error())));
    auto axis2 = decoder.direction3_at(record, 1);
    if (!axis2) return std::unexpected(Error(std::move(axis2.error())));
    // In the planar case below, a lone second axis of (-1, 0) gives a first axis of (0, 1), while
    // a second axis shorter than the limit leaves the default X.
    Vec3 a1 = axis1->value_or(Vec3{1.0, 0.0, 0.0});
    // A 2D operator given only its second axis takes the first one a quarter turn clockwise.
    if (!spatial && !*axis1 && *axis2 && std::hypot((**axis2)[0], (**axis2)[1]) > 1e-9)
        a1 = {(**axis2)[1], -(**axis2)[0], 0.0};

    Vec3 a3{0.0, 0.0, 1.0};
    if (spatial) {
        auto axis3 = decoder.direction3_at(record, 4);
        if (!axis3) return std::unexpected(Error(std::move(axis3.error())));
        a3 = axis3->value_or(a3);
    }

    const auto [x, z] = axis_projection::operator_xz_axes(a3, a1);
    // Starts from the right-handed choice. It stays in place if the second axis turns out to be
    // unusable below.
    Vec3 y = cross(z, x);
    y = scaled(y, 1.0 / std::sqrt(dot(y, y)));
    // The second axis follows Axis2 (or the world Y of a 3D operator) made perpendicular to the
    // other two, even where that mirrors the frame: the IFC base-axis rule.
    if (spatial || *axis2) {
        // Removes the parts of the second axis that lie along z and x. With x and z on the world
        // axes, (1, -1, 0) becomes (0, -1, 0), which opposes the right-handed y and so mirrors the
        // frame.
        Vec3 h = axis2->value_or(Vec3{0.0, 1.0, 0.0});
        h = minus(h, scaled(z, dot(h, z)));
        h = minus(h, scaled(x, dot(h, x)));
        const auto [length, unit] = axis_projection::length_and_unit(h);
        // A tiny remainder means the axis lies in the plane of x and z and gives no direction. A
        // remainder that practically agrees with y leaves the computed y as it is.
        if (length > 1e-6 && dot(y, unit) < 0.999999999) y = unit;
    }

    // The scales go into the columns, so each one acts along its own axis. No unit scale is
    // applied to the origin here. A mirrored frame gives a negative determinant if the scales are
    // positive, and transform_mesh_local reverses the triangles for it.
    placement::Matrix m;
    for (int r = 0; r < 3; ++r) {
        m.at(r, 0) = s1 * x[r];
        m.at(r, 1) = s2 * y[r];
        m.at(r, 2) = s3 * z[r];
        m.at(r, 3) = (**origin)[r];
    }
    return m;
}

} // namespace tessik::geometry::router::transforms::operator_
