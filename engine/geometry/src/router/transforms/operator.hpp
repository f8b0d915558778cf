// The matrix of an IfcCartesianTransformationOperator (mapped items, derived profiles).
#pragma once

#include "tessik/core/decoder.hpp"
#include "tessik/geometry/error.hpp"
#include "tessik/geometry/placement/placement.hpp"

namespace tessik::geometry::router::transforms::operator_ {

// Columns s1 X, s2 Y, s3 Z and LocalOrigin. The four concrete operator kinds (2D, 2D
// non-uniform, 3D, 3D non-uniform) by exact type; any other type is refused as an unsupported
// placement record. A missing LocalOrigin refuses the operator (the decoder's malformed-record
// error); a non-finite scale counts as 1.0 and zero-length axes as their defaults. The second
// axis follows the given (or default) Axis2 when it is usable, so a frame may come out mirrored.
Result<placement::Matrix> parse_transformation_operator(const core::DecodedEntity& record,
                                                        core::EntityDecoder& decoder);

} // namespace tessik::geometry::router::transforms::operator_
