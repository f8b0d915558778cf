// Which StartParam and EndParam of a swept disk solid are really applied to its directrix.
#pragma once

#include <optional>
#include <utility>

#include "tessik/core/decoder.hpp"

namespace tessik::geometry::swept_disk_range {

using Range = std::pair<std::optional<double>, std::optional<double>>;

// The parameters unchanged, except for a polyline directrix trimmed to exactly [0, 1] in a file
// written by the one application that writes that range meaning "the whole polyline" (its
// polylines count parameters per edge, so the range would keep only the first edge): both are
// then dropped. Any lookup that cannot be read keeps the parameters.
Range effective_range(const core::DecodedEntity& directrix, std::optional<double> start,
                      std::optional<double> end, core::EntityDecoder& decoder);

// Whether the project's owner history names an owning application whose full name or
// identifier is "allplan", ignoring ASCII case.
bool owning_application_is_allplan(core::EntityDecoder& decoder);

} // namespace tessik::geometry::swept_disk_range
