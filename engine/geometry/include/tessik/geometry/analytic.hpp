// Exact descriptions of IFC curves as lines and circular arcs. For now only the one question that
// directrix sampling asks of it: the parameter span of a composite member's parent curve.
#pragma once

#include "tessik/core/decoder.hpp"
#include "tessik/geometry/error.hpp"

#include <optional>

namespace tessik::geometry::analytic {

// The length of `parent` in its own parameter units (edges of a polyline, the plane-angle unit
// of a trimmed circle, vector lengths of a trimmed line); none when it is not known, in which
// case a trimmed composite directrix ignores its range. Not built yet: every span is unknown.
Result<std::optional<double>> composite_parent_parameter_span(const core::DecodedEntity& parent,
                                                              core::EntityDecoder& decoder);

} // namespace tessik::geometry::analytic
