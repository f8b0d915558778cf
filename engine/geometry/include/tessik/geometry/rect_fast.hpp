// The fast path for rectangular openings through box hosts, and its counters.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tessik/geometry/mesh.hpp"

namespace tessik::geometry::rect_fast {

// The caller's record, incremented in place by the fast path and added up by the diagnostics.
struct RectFastStats {
    std::uint64_t fired = 0;
    std::uint64_t openings_cut = 0;
    std::uint64_t defer_host_not_box = 0;
    // Counted by the caller; the fast path never touches it.
    std::uint64_t defer_not_through = 0;
    std::uint64_t defer_off_face = 0;
    std::uint64_t defer_near_edge = 0;
    std::uint64_t defer_no_openings = 0;
    std::uint64_t defer_too_many_openings = 0;

    // The eight counters in field order.
    std::array<std::uint64_t, 8> values() const;
    RectFastStats& operator+=(const RectFastStats& other);
    bool operator==(const RectFastStats&) const = default;
};

// The keys under which the diagnostics serialise the counters, in field order.
inline constexpr std::array<std::string_view, 8> RECT_FAST_STAT_KEYS = {
    "fired",        "openingsCut",   "deferHostNotBox", "deferNotThrough",
    "deferOffFace", "deferNearEdge", "deferNoOpenings", "deferTooManyOpenings",
};

// Opening box as {xmin, ymin, zmin, xmax, ymax, zmax} in the host's stored-position frame.
using OpeningBox = std::array<double, 6>;

// Per axis (x, y, z), a strictly ascending list of at least two cut coordinates. A cell takes one
// interval from each axis; cells are numbered x-major.
using Grid = std::array<std::vector<double>, 3>;

// The host box minus axis-aligned opening boxes, built as a rectilinear cell grid on the 2^-16
// grid: absent when the host is not a box whose faces are axis-aligned or the openings do not fit
// that grid, with exactly one decline counter raised; otherwise `fired` and `openingsCut` rise.
std::optional<Mesh> subtract_rect_openings(const Mesh& host, std::span<const OpeningBox> boxes,
                                           RectFastStats& stats);
// `subtract_rect_openings` followed by the coplanar consolidation, with the same declines and
// counters. Openings that all run through the host along one axis, apart from each other and from
// its sides, are rebuilt straight into the consolidated faces (no point is added: each face has
// its own corners and its holes' corners) without building the cells. Otherwise the cells are
// consolidated, by `consolidate_keeping_closed` when `keep_closed` is set.
std::optional<Mesh> subtract_rect_openings_consolidated(const Mesh& host,
                                                        std::span<const OpeningBox> boxes,
                                                        RectFastStats& stats, bool keep_closed);
// The host box minus openings that each run through it along one and the same axis, keeping at
// least `margin` from its sides and from each other across that axis, built in the host's and
// the openings' own coordinates: nothing is moved onto the 2^-16 grid, so every corner is where
// an exact cut puts it. The faces are those `subtract_rect_openings_consolidated` gives such
// openings. Absent for any other host or openings; no counter moves.
std::optional<Mesh>
subtract_through_openings_exact(const Mesh& host, std::span<const OpeningBox> boxes, double margin);
// The closed boundary between the solid cells of the grid and the void or outside: a cell is void
// when its centre lies strictly inside some box. Two triangles per cell side, sharing no vertices,
// facing outward; zero origin.
Mesh build_cellular(const Grid& grid, std::span<const OpeningBox> voids);
// Consolidation that never turns a strictly closed mesh into an open one: a closed input whose
// consolidated form is no longer closed comes back unchanged.
Mesh consolidate_keeping_closed(Mesh mesh);

// The value of a switch variable: on when unset (null) or anything but exactly "0".
bool switch_value_on(const char* value);
// `TESSIK_RECT_FAST`, read once per process.
bool enabled();
// `TESSIK_RECT_PARAM`, read once per process; off whenever `enabled` is off.
bool param_enabled();

} // namespace tessik::geometry::rect_fast
