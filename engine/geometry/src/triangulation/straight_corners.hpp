// Drops straight corners from polygonal face sets. A corner on the line through its neighbours adds
// nothing to a face's triangulation, but it may only be omitted where every ring holding that
// position agrees, or adjacent faces stop sharing edges. A position is omitted only if all of this
// holds: it is straight in each ring that holds it; in rings with more than 8 corners it lies on an
// edge the ring's own triangulation skips; every recorded position within one grid cell of it may
// be omitted as well; and no face holding it triangulates poorly (a sliver, or the wrong triangle
// count) once its straight corners are gone.
//
// Usage: one instance per face set; `note_ring` for each ring in the set, `settle` once with the
// outer rings of the hole-free faces, then `kept_corners` per such face.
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
        // Corner count of the biggest ring noted at this position.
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
