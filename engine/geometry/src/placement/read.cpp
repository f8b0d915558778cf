// Axis placements read from their records.
#include "tessik/geometry/placement/placement.hpp"

namespace tessik::geometry::placement {

namespace {

using core::DecodedEntity;
using core::EntityDecoder;
using core::IfcType;

// Keeps the decoder's error whole under the Core kind, which the general error later unwraps
// again.
std::unexpected<PlacementError> core_error(core::Error error) {
    return std::unexpected(PlacementError(PlacementError::Core{std::move(error)}));
}

// An unset direction is no failure: it comes back as an empty optional inside a successful result,
// and only a decoder error makes the result fail.
PlacementResult<std::optional<Vec3>> read_direction(const DecodedEntity& record, std::size_t index,
                                                    EntityDecoder& decoder) {
    auto read = decoder.direction3_at(record, index);
    if (!read) return core_error(std::move(read.error()));
    return *read;
}

// Location is attribute 0 in the 2D, 3D and single-axis placements, so one reader serves them all.
PlacementResult<Vec3> read_location(const DecodedEntity& record, EntityDecoder& decoder) {
    auto read = decoder.point3_at(record, 0);
    if (!read) return core_error(std::move(read.error()));
    // Unlike a direction, a location has no default: an absent one refuses the record and fails
    // the read.
    if (!*read) {
        (void)decoder.refuse_malformed(record.id);
        return std::unexpected(PlacementError(PlacementError::Missing{"Location", record.id}));
    }
    return **read;
}

} // namespace

// Builds the error after telling the decoder that the record is refused as malformed. The
// decoder's answer is dropped because the returned error already carries the failure to the
// caller.
PlacementError missing(EntityDecoder& decoder, std::uint32_t id, std::string_view what) {
    (void)decoder.refuse_malformed(id);
    return PlacementError::Missing{std::string(what), id};
}

// Integers count as numbers, so 2 and 2.0 read alike. A typed value such as IFCLENGTHMEASURE(2.5)
// is unwrapped first and its inner value is asked for the number. Other kinds, unset values among
// them, give no number.
std::optional<double> read_number(const core::AttributeValue& value) {
    using core::AttributeValue;
    if (value.is<AttributeValue::Integer>() || value.is<AttributeValue::Float>())
        return value.as_float();
    if (value.is<AttributeValue::Typed>()) return value.unwrapped().as_float();
    return std::nullopt;
}

PlacementError unsupported(EntityDecoder& decoder, std::uint32_t id, const IfcType& type) {
    (void)decoder.refuse_malformed(id);
    return PlacementError::Unsupported{type, id};
}

// Picks the reader from the record's exact type; a type other than the 2D and 3D axis placements
// is refused as unsupported.
PlacementResult<Axis2Placement> Axis2Placement::read(const DecodedEntity& record,
                                                     EntityDecoder& decoder) {
    if (record.ifc_type == IfcType(IfcType::IfcAxis2Placement2D)) return read_2d(record, decoder);
    if (record.ifc_type == IfcType(IfcType::IfcAxis2Placement3D)) return read_3d(record, decoder);
    return std::unexpected(unsupported(decoder, record.id, record.ifc_type));
}

// A 2D record has no axis attribute, so Z is fixed at (0,0,1) and the reference direction sits at
// index 1, where a 3D record keeps its axis. The closing true marks the result as 2D.
PlacementResult<Axis2Placement> Axis2Placement::read_2d(const DecodedEntity& record,
                                                        EntityDecoder& decoder) {
    // Checked here as well as in read(), so that a direct call cannot take a 3D record's axis for
    // the reference direction.
    if (!(record.ifc_type == IfcType(IfcType::IfcAxis2Placement2D)))
        return std::unexpected(unsupported(decoder, record.id, record.ifc_type));
    auto origin = read_location(record, decoder);
    if (!origin) return std::unexpected(std::move(origin.error()));
    auto ref = read_direction(record, 1, decoder);
    if (!ref) return std::unexpected(std::move(ref.error()));
    return Axis2Placement{Vec3{0.0, 0.0, 1.0}, *ref, *origin, true};
}

// The axis at index 1 and the reference direction at index 2 may each be unset and are passed on
// that way; matrix() settles what an unset one means. The first attribute that fails ends the
// read.
PlacementResult<Axis2Placement> Axis2Placement::read_3d(const DecodedEntity& record,
                                                        EntityDecoder& decoder) {
    if (!(record.ifc_type == IfcType(IfcType::IfcAxis2Placement3D)))
        return std::unexpected(unsupported(decoder, record.id, record.ifc_type));
    auto origin = read_location(record, decoder);
    if (!origin) return std::unexpected(std::move(origin.error()));
    auto axis = read_direction(record, 1, decoder);
    if (!axis) return std::unexpected(std::move(axis.error()));
    auto ref = read_direction(record, 2, decoder);
    if (!ref) return std::unexpected(std::move(ref.error()));
    return Axis2Placement{*axis, *ref, *origin, false};
}

// An id that does not decode gives a decoder error, while a record of the wrong type gives an
// unsupported error from read().
PlacementResult<Axis2Placement> Axis2Placement::read_id(std::uint32_t id, EntityDecoder& decoder) {
    auto record = decoder.decode_by_id(id);
    if (!record) return core_error(std::move(record.error()));
    return read(*record, decoder);
}

// An unset axis is handed on as absent, with no default filled in, so the caller has to choose
// one.
PlacementResult<Axis1Placement> Axis1Placement::read(const DecodedEntity& record,
                                                     EntityDecoder& decoder) {
    if (!(record.ifc_type == IfcType(IfcType::IfcAxis1Placement)))
        return std::unexpected(unsupported(decoder, record.id, record.ifc_type));
    auto origin = read_location(record, decoder);
    if (!origin) return std::unexpected(std::move(origin.error()));
    auto axis = read_direction(record, 1, decoder);
    if (!axis) return std::unexpected(std::move(axis.error()));
    return Axis1Placement{*axis, *origin};
}

} // namespace tessik::geometry::placement
