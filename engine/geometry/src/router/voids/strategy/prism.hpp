// The prism strategy step of the void cascade: the prism cut, with the host cut recorded when
// it finishes the host.
#pragma once

#include <cstdint>

#include "tessik/geometry/router/voids/voids.hpp"

namespace tessik::geometry::router::voids::strategy::prism {

// `NotApplicable` when the switch is off or the prism cut declines; `Continue` with the openings
// it left over (nothing recorded); otherwise the host cut is recorded and `Finished`.
StrategyOutcome try_cut(program::execute::Execution& execution, const Mesh& host,
                        const VoidContext& context, std::uint32_t host_id);

// How many times, in this process, the step has cut a host (`Continue` or `Finished`): the one
// way to tell a prism cut from the exact tail, which records the same host cut.
std::uint64_t cuts_made();

} // namespace tessik::geometry::router::voids::strategy::prism
