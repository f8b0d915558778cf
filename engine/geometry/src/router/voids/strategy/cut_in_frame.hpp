// Decisions of the cut in the wall-local frame that callers and tests read on their own; the cut
// itself is `cut_in_frame` in voids.hpp.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "router/voids/wall_frame.hpp"
#include "tessik/geometry/router/voids/cutters.hpp"

namespace tessik::geometry::router::voids::wall_cut {

// How many times to subdivide the host before the exact tail, so many cutters do not all land on a
// few large host triangles. With 8 or more merged cutters: 2 if the host has under a quarter as
// many triangles as cutters, 1 if under four times as many, otherwise 0.
std::size_t subdivision_levels(std::size_t merged_cutters, std::size_t host_indices);

// The frame of the first cutter direction that is horizontal (|z| <= 0.2 as stored) and farther
// than 1 degree from every world axis; none when no direction qualifies or the first one that
// does cannot give a frame (its normalised z exceeds 0.2).
std::optional<WallFrame> frame_of_directions(std::span<const CutterKind> cutters);

} // namespace tessik::geometry::router::voids::wall_cut
