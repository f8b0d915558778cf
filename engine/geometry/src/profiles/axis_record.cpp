/*
 * Reads axis placement entities into placement::Axis2Placement. The public functions choose by
 * exact entity type and share read_planar, whose flag selects the attribute layout; other types
 * leave through unsupported, which tells the decoder before returning the error.
 */
#include "profiles/axis_record.hpp"

namespace tessik::geometry::profiles::axis_record {

namespace {

using core::IfcType;
using placement::PlacementError;

placement::Vec3 vec(const core::decoder::Point3& p) {
    return {p[0], p[1], p[2]};
}

// The result of refuse_record is dropped on purpose: the caller gets the Unsupported error
// whatever it returns.
PlacementError unsupported(core::EntityDecoder& decoder, const core::DecodedEntity& entity) {
    (void)decoder.refuse_record(entity.id);
    return PlacementError::Unsupported{entity.ifc_type, entity.id};
}

// Handles both layouts despite its name; planar selects the two-dimensional one.
PlacementResult read_planar(const core::DecodedEntity& entity, core::EntityDecoder& decoder,
                            bool planar) {
    placement::Axis2Placement out;
    out.planar = planar;
    // Two levels of failure: the outer one is a decoder error, passed on as Core, and the inner
    // one means that the attribute is absent. Only the location is required.
    auto location = decoder.point3_at(entity, 0);
    if (!location) return std::unexpected(PlacementError::Core{std::move(location.error())});
    if (!*location) {
        (void)decoder.refuse_record(entity.id);
        return std::unexpected(PlacementError::Missing{"Location", entity.id});
    }
    out.location = vec(**location);
    if (planar) {
        // A 2D record has no axis attribute, so its axis is fixed to +Z and attribute 1 is the
        // reference direction. In the 3D layout attribute 1 is the axis and the reference
        // direction moves to 2.
        out.axis = placement::Vec3{0.0, 0.0, 1.0};
        auto ref = decoder.direction3_at(entity, 1);
        if (!ref) return std::unexpected(PlacementError::Core{std::move(ref.error())});
        if (*ref) out.ref_direction = vec(**ref);
        return out;
    }
    auto axis = decoder.direction3_at(entity, 1);
    if (!axis) return std::unexpected(PlacementError::Core{std::move(axis.error())});
    // An absent direction is no error: the field keeps the value Axis2Placement starts with.
    if (*axis) out.axis = vec(**axis);
    auto ref = decoder.direction3_at(entity, 2);
    if (!ref) return std::unexpected(PlacementError::Core{std::move(ref.error())});
    if (*ref) out.ref_direction = vec(**ref);
    return out;
}

} // namespace

PlacementResult read(const core::DecodedEntity& entity, core::EntityDecoder& decoder) {
    if (entity.ifc_type == IfcType(IfcType::IfcAxis2Placement2D))
        return read_planar(entity, decoder, true);
    if (entity.ifc_type == IfcType(IfcType::IfcAxis2Placement3D))
        return read_planar(entity, decoder, false);
    return std::unexpected(unsupported(decoder, entity));
}

// A 2D placement is refused here like any foreign type, not lifted into 3D.
PlacementResult read_3d(const core::DecodedEntity& entity, core::EntityDecoder& decoder) {
    if (entity.ifc_type == IfcType(IfcType::IfcAxis2Placement3D))
        return read_planar(entity, decoder, false);
    return std::unexpected(unsupported(decoder, entity));
}

} // namespace tessik::geometry::profiles::axis_record
