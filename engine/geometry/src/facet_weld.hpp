// Near-coplanar facet weld: moves the vertices of nearly coplanar neighbouring facets onto common
// fitted planes, snapped to the 2^-16 grid, without changing the topology. Only `positions`
// entries change; vertex order, indices, normals and every other field stay as they were.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include "tessik/geometry/mesh.hpp"

namespace tessik::geometry::facet_weld {

inline constexpr double WELD_CELL = 1e-4;      // vertices in one cell are one welded vertex
inline constexpr double RUN_STEP = 5e-5;       // largest offset step inside one run
inline constexpr double MAX_MOVE = 2e-4;       // largest move of a welded vertex
inline constexpr double DIRECTION_STEPS = 1000.0;
inline constexpr double FAR_COORDINATE = 100.0; // from here on, work relative to the box minimum

Mesh weld_near_coplanar_facets(const Mesh& mesh);

// An axis-aligned box to which sliver refinement is restricted.
struct Region {
    std::array<double, 3> min{};
    std::array<double, 3> max{};
};

inline constexpr double SLIVER_EDGE_RATIO = 8.0;   // above this longest / shortest, a sliver
inline constexpr double COLLAPSED_EDGE = 1e-9;     // an edge this short makes a sliver too
inline constexpr std::size_t REFINE_ROUNDS = 64;
inline constexpr std::size_t REGION_SPLIT_BUDGET = 2048;

// Splits the longest edge of sliver triangles at its midpoint (on the 2^-16 grid), with the
// triangle across it, in at most REFINE_ROUNDS rounds: one split per round without regions, at
// most REGION_SPLIT_BUDGET splits per call within regions. The result is an unindexed soup
// with flat normals of every triangle that survives the 1e-4 weld; absent when there is no
// sliver or nothing could be split. With `split` false, the welded soup itself (when a sliver
// exists), the baseline of a comparison.
std::optional<Mesh> refine_high_aspect_slivers_impl(const Mesh& mesh,
                                                    const std::optional<std::vector<Region>>& regions,
                                                    bool split);

struct Refinement {
    Mesh split;
    Mesh plain;
};

// The split refinement and the welded soup without regions, which is its baseline, from one
// weld of the mesh: what `refine_high_aspect_slivers_impl` gives with `split` true and with no
// regions and `split` false. Absent when the split refinement is.
std::optional<Refinement>
refine_high_aspect_slivers_with_plain(const Mesh& mesh,
                                      const std::optional<std::vector<Region>>& regions);

// The split refinement made again of its own result, `passes` times at most: what
// `refine_high_aspect_slivers_with_plain` gives, its split then replaced by
// `refine_high_aspect_slivers_impl(split, regions, true)` until that is absent or has as many
// triangles, or the passes are used up. The soups between passes are never made: each pass
// welds the last one's triangles as their soup would be welded.
std::optional<Refinement>
refine_high_aspect_slivers_repeated(const Mesh& mesh,
                                    const std::optional<std::vector<Region>>& regions, int passes);

} // namespace tessik::geometry::facet_weld
