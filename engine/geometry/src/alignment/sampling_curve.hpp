// Strict validation of the curve graph below a composite or gradient curve before it is sampled
// as an alignment: a bounded walk that also checks every IfcCurveSegment can be placed by the
// planar evaluator.
#pragma once

#include "tessik/core/decoder.hpp"
#include "tessik/geometry/error.hpp"

#include <cstdint>
#include <vector>

namespace tessik::geometry::alignment::sampling_curve {

// References counted by one walk, the root included.
inline constexpr std::uint64_t REFERENCE_BUDGET = 100000;

Result<void> validate_composite(const core::DecodedEntity& curve, core::EntityDecoder& decoder);
// The Placement of one IfcCurveSegment: an upright axis placement with a horizontal direction.
Result<void> validate_segment_placement(const core::DecodedEntity& segment,
                                        core::EntityDecoder& decoder);
// The coordinates or ratios of an IfcCartesianPoint or IfcDirection of the expected count.
Result<std::vector<double>> validate_primitive(const core::DecodedEntity& entity,
                                               const core::IfcType& expected, std::size_t count);

} // namespace tessik::geometry::alignment::sampling_curve
