// Straight-corner pruning for polygonal face sets: corners lying on the straight line between
// their neighbours may be left out when a face is triangulated, but only when that is decided
// alike for every ring holding the position, so that neighbouring faces still share their edges.
// A position is left out only when it is straight in every ring holding it; when, in rings of
// more than 8 corners, it lies on an edge the ring's own triangulation does not use; when every
// recorded position within one grid cell of it may be left out too; and when no face holding it
// triangulates badly (a sliver, or a wrong triangle count) without its straight corners.
//
// Use: one instance per face set; `note_ring` for every ring of the set, `settle` once with the
// outer rings of the hole-free faces, then `kept_corners` for each of those faces.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tessik/geometry/flat_map.hpp"
#include "tessik/geometry/vec.hpp"

namespace tessik::geometry::triangulation {

// Corner i of a ring is straight when it lies strictly between its neighbours along their chord
// and no farther from the chord than a millionth of the chord's length.
bool straight_between(Vec3d prev, Vec3d p, Vec3d next);

class StraightCorners {
public:
    struct CornerRecord {
        // The largest corner count of the rings noted at this position.
        std::size_t max_ring_len = 0;
        // Straight in every ring noted here, and not vetoed.
        bool all_straight = true;
        // In some ring where it was straight, it lies on an edge that ring's triangulation drops.
        bool loses_edge = false;
    };

    // `cell` is the edge of the neighbourhood grid's cells; 0 (or less) disables the grid, and
    // every candidate is then dropped without looking at its neighbours.
    explicit StraightCorners(double cell) : cell_(cell > 0.0 ? cell : 0.0) {}

    // The cell the face set uses: 1e-5 of the extent of all coordinates (x, y and z together),
    // or 0 when that is not a positive finite number.
    static double cell_for(std::span<const float> xyz);

    // Records one ring; with `keep_all` none of its positions can be dropped anywhere.
    void note_ring(std::span<const Vec3d> ring, bool keep_all);
    // Vetoes the prunings under which one of `faces` (outer rings of hole-free faces)
    // triangulates badly: every position of such a face is then kept.
    void settle(std::span<const std::vector<Vec3d>> faces);
    // The indices of the corners to keep, in ring order (a kept quad starts at a corner that is
    // straight within it); nothing when the ring stays as it is.
    std::optional<std::vector<std::size_t>> kept_corners(std::span<const Vec3d> ring) const;

    const CornerRecord* record(Vec3d position) const;

private:
    using PositionKey = std::array<std::uint64_t, 3>;
    using CellKey = std::array<std::int64_t, 3>;

    static PositionKey key_of(Vec3d p);
    CellKey cell_of(Vec3d p) const;
    bool candidate(const PositionKey& key) const;
    bool dissolves(Vec3d p) const;

    FlatMap<PositionKey, CornerRecord> positions_;
    // Every distinct position once, in its own cell.
    FlatMap<CellKey, std::vector<PositionKey>> grid_;
    double cell_ = 0.0;
};

} // namespace tessik::geometry::triangulation
