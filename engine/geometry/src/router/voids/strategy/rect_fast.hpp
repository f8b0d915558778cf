// The rect-fast step of the wall-local cut: when every merged cutter is an axis-aligned box, the
// fast rectangular rebuild cuts them all at once.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "tessik/geometry/router/voids/voids.hpp"

namespace tessik::geometry::router::voids::strategy::rect_fast {

// Minimum corner then maximum corner, world coordinates.
using HostBox = std::array<float, 6>;

// The rebuild through `Execution`'s rect-fast attempt; a produced mesh is recorded as the host's
// cut. None when the switch is off, a cutter is not a box, or the rebuild declines.
std::optional<Mesh> try_cut(program::execute::Execution& execution, const Mesh& host,
                            const VoidContext& context, std::uint32_t host_id,
                            const HostBox& host_box, std::uint64_t triangles_before);

// The attempt itself: every merged cutter must be a box (boxes with a direction are grown
// through the host first). Once the rebuild ran, its statistics are recorded even when it gave
// no mesh.
std::optional<Mesh> try_rect_fast(program::execute::Execution& execution, const Mesh& host,
                                  const VoidContext& context);

} // namespace tessik::geometry::router::voids::strategy::rect_fast
