// Readers turning the small IFC records curves are made of (lines and their vectors, circles and
// their placements, points, directions, trims) into plain values, plus the single-precision check
// each strictly read coordinate must pass, since meshes keep f32 positions.
//
// All readers are stateless free functions taking a decoded entity or attribute value plus the
// decoder. Decoder errors propagate unchanged, keeping the decoder's error kind.
#pragma once

#include "tessik/core/decoder.hpp"
#include "tessik/geometry/error.hpp"
#include "tessik/geometry/vec.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tessik::geometry::curve_source {

// origin + t * direction; the direction's length is the vector's magnitude (zero and negative
// magnitudes are kept).
struct LineBasis {
    Vec3d origin;
    Vec3d direction;
};

// Unit axes; a circle placed in 2D has the normal (0, 0, 1).
struct CircleBasis {
    Vec3d centre;
    Vec3d normal{0.0, 0.0, 1.0};
    Vec3d x_axis{1.0, 0.0, 0.0};
    Vec3d y_axis{0.0, 1.0, 0.0};
    double radius = 1.0;
};

// What happens to a trimming point that cannot be read.
enum class TrimPointPolicy : std::uint8_t {
    Lenient = 0, // counts as absent
    Strict = 1,  // its failure is returned
    Fast = 2,    // read with the decoder's fast point reader, any failure returned
};

inline constexpr std::string_view F32_RANGE_MESSAGE =
    "curve coordinate is non-finite or beyond f32 range";

// A general geometry error with this message.
Error invalid(std::string_view message);

// True when `value` rounds to a finite f32 (magnitude below 2^128 - 2^103, NaN refused).
bool admits_f32(double value);

// Every value in order; the first one that fails gives F32_RANGE_MESSAGE.
Result<void> admit_f32_range(std::span<const double> values);

// The angle of `point` around a conic: atan2((P - centre) . y axis, (P - centre) . x axis).
double angle_of_point(Vec3d point, Vec3d centre, Vec3d x_axis, Vec3d y_axis);

// Which trim of a trim list is used. With both kinds present, `prefer_cartesian` picks the point,
// else the parameter; a lone kind is used as is; with neither the answer is None.
enum class TrimChoice : std::uint8_t { None, Parameter, Point };
TrimChoice choose_trim(bool has_parameter, bool has_point, bool prefer_cartesian);

// The entity the decoder holds for `id`: none when the id is not in the file, the decoder's error
// when the record is there but cannot be decoded.
Result<std::optional<core::DecodedEntity>> find_entity(core::EntityDecoder& decoder,
                                                       std::uint32_t id);

// The referenced entity: "missing curve reference" for no attribute, "curve reference cannot be
// resolved" for a value that is not a reference or names no entity.
Result<core::DecodedEntity> resolve(const core::AttributeValue* value,
                                    core::EntityDecoder& decoder);

// Two or three numeric coordinates (z = 0 for two), each admitted to the f32 range; values after
// the third are ignored.
Result<Vec3d> point_values(const core::AttributeValue::List& values);

// A point record named by a reference: its first attribute is the coordinate list.
Result<Vec3d> point_from_ref(const core::AttributeValue& value, core::EntityDecoder& decoder);

// A direction record named by a reference, divided by its length (1e-12 or less is refused).
Result<Vec3d> vector_from_ref(const core::AttributeValue& value, core::EntityDecoder& decoder);

// IfcLine read strictly: Pnt, then the IfcVector's Orientation and a finite Magnitude.
Result<LineBasis> line_basis(const core::DecodedEntity& line, core::EntityDecoder& decoder);

// IfcLine read leniently for meshing: unreadable coordinates count as 0, a missing magnitude as
// 1, an unreadable or zero orientation as the x axis.
Result<LineBasis> mesh_line_basis(const core::DecodedEntity& line, core::EntityDecoder& decoder);

// IfcCircle on an IfcAxis2Placement2D or IfcAxis2Placement3D with a positive finite radius.
Result<CircleBasis> circle_basis(const core::DecodedEntity& circle, core::EntityDecoder& decoder);

// A trimming point by express id under `policy`; under the lenient policy every failure is no
// point.
Result<std::optional<Vec3d>> trim_cartesian_point(std::uint32_t id, core::EntityDecoder& decoder,
                                                  TrimPointPolicy policy);

// The angle of one IfcTrimmingSelect list on a circle (radians): a point by its angle around the
// centre, a parameter times the model's plane-angle factor; `choose_trim` picks between them.
Result<std::optional<double>> trim_angle(const core::AttributeValue* trim, Vec3d centre,
                                         Vec3d x_axis, Vec3d y_axis, bool prefer_cartesian,
                                         TrimPointPolicy policy, core::EntityDecoder& decoder);

// The point of one IfcTrimmingSelect list on a line: a point as given (not projected), a
// parameter t as origin + t direction.
Result<std::optional<Vec3d>> trim_point(const core::AttributeValue* trim, Vec3d origin,
                                        Vec3d direction, bool prefer_cartesian,
                                        TrimPointPolicy policy, core::EntityDecoder& decoder);

} // namespace tessik::geometry::curve_source
