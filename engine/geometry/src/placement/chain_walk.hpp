// The walk up a placement chain: from a placement record through each PlacementRelTo (or a grid
// placement's owning grid) to a placement without parent, collecting one frame per link. The
// walk is a loop, never a recursion, and refuses a record met twice as a cycle, so no chain can
// hang it or exhaust the stack; its length is bounded by the file's distinct placements.
#pragma once

#include <cstdint>
#include <optional>

#include "tessik/core/decoder.hpp"
#include "tessik/geometry/placement/inline_list.hpp"
#include "tessik/geometry/placement/placement.hpp"

namespace tessik::geometry::placement {

// The kind of one link; the byte values are part of the contract.
enum class FrameKind : std::uint8_t {
    // IfcLocalPlacement
    Local = 0,
    // IfcLinearPlacement
    Linear = 1,
    // IfcGridPlacement
    Grid = 2,
};

namespace chain_walk {

// Chains this short keep their frames inline.
inline constexpr std::size_t INLINE_FRAMES = 8;
// Up to this many frames the cycle check scans the frames; beyond, it keeps a hash set.
inline constexpr std::size_t LINEAR_CYCLE_SCAN = 16;

// Attribute positions of IfcGridPlacement in one schema release (none: not declared there).
struct GridPositions {
    std::optional<std::uint8_t> placement_rel_to;
    std::optional<std::uint8_t> placement_location;
    std::optional<std::uint8_t> placement_ref_direction;
    bool operator==(const GridPositions&) const = default;
};

// IFC2X3 to IFC4X1 have no PlacementRelTo; IFC4X2 and IFC4X3 shift the others by one. An
// unknown release reads as IFC4X3.
GridPositions grid_positions(std::optional<core::SchemaVersion> version);

// What a grid frame carries for its local frame.
struct GridCtx {
    GridPositions positions;
    // The IfcVirtualGridIntersection named by PlacementLocation; absent when unset or of
    // another type.
    std::optional<core::DecodedEntity> intersection;
};

// One link of a walked chain.
struct Frame {
    core::DecodedEntity placement;
    FrameKind kind = FrameKind::Local;
    // Present for every grid frame.
    std::optional<GridCtx> grid;
    // Set for grid frames whose parent was reached via the grid; that parent's world matrix is then
    // cached under `axis_id` (the first intersecting axis).
    bool caches_parent_under_axis = false;
    std::uint32_t axis_id = 0;
};

struct UnsupportedRecord {
    std::uint32_t id = 0;
    core::IfcType type;
};

// The result of one walk.
struct Climb {
    // The first record met that is not a placement; the walk stopped there.
    std::optional<UnsupportedRecord> unsupported;
    // From the start placement (index 0) upwards.
    InlineList<Frame, INLINE_FRAMES> frames;
    // World matrix of the cached ancestor where the walk stopped early; the identity otherwise.
    Matrix base;
};

// `probe_cache` ends the walk at the first record (the start excepted when `skip_start_probe`)
// whose world matrix the decoder's placement-transform cache holds. Fails with `Cyclic` (the
// record refused) and with the decoder's errors while resolving parents (`Core`).
PlacementResult<Climb> climb(const core::DecodedEntity& placement, core::EntityDecoder& decoder,
                             bool probe_cache, bool skip_start_probe);

} // namespace chain_walk
} // namespace tessik::geometry::placement
