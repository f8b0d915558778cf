// The parametric rectangle strategy: a host recognised as an oriented box with rectangular
// openings is rebuilt in its own axis-aligned frame by the fast rectangular rebuild, without any
// general boolean. It cuts every opening or declines.
#pragma once

#include "tessik/geometry/router/voids/voids.hpp"

namespace tessik::geometry::router::voids::strategy::param_rect {

// Only `Finished` or `NotApplicable`; nothing is recorded unless a closed host is produced.
StrategyOutcome try_cut(program::execute::Execution& execution, const Mesh& host,
                        const VoidContext& context);

} // namespace tessik::geometry::router::voids::strategy::param_rect
