// The parametric rectangle strategy: a host recognised as an oriented box with rectangular
// openings is rebuilt in its own axis-aligned frame by the fast rectangular rebuild, without any
// general boolean. It cuts every opening or declines.
#pragma once

#include <optional>
#include <vector>

#include "tessik/geometry/rect_fast.hpp"
#include "tessik/geometry/router/voids/voids.hpp"

namespace tessik::geometry::router::voids::strategy::param_rect {

// The host in its box's frame and the openings as boxes there, ready for the rectangular
// rebuild; none when the host does not fill its box, or an opening is not aligned with the box,
// does not run through its thinnest side, leaves its faces or overlaps another.
struct Prepared {
    Mesh local;
    std::vector<rect_fast::OpeningBox> openings;
};
std::optional<Prepared> prepare(const Mesh& host, const ParamRectHost& box);

// Only `Finished` or `NotApplicable`; nothing is recorded unless a closed host is produced.
StrategyOutcome try_cut(program::execute::Execution& execution, const Mesh& host,
                        const VoidContext& context);

} // namespace tessik::geometry::router::voids::strategy::param_rect
