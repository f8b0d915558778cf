// World matrices of placement chains (IfcLocalPlacement, IfcGridPlacement, IfcLinearPlacement
// linked by PlacementRelTo), and matrices of one placement relative to another.
//
// Composition is parent x child. `resolve_chain` memoises every world matrix it computes in the
// decoder's placement-transform cache (under placement ids, and a grid's placement under its
// first axis id), so products under one storey walk the storey's chain once per decoder; a
// cached matrix is never revised. Every failure of a specific record first marks it refused in
// the decoder, except the singular reference frame of `resolve_chain_relative`.
#pragma once

#include <cstdint>
#include <optional>

#include "placement/chain_walk.hpp"
#include "tessik/core/decoder.hpp"
#include "tessik/geometry/placement/placement.hpp"

namespace tessik::geometry::placement::chain {

// The light, public form of one frame.
struct Link {
    std::uint32_t id = 0;
    FrameKind kind = FrameKind::Local;
    bool operator==(const Link&) const = default;
};

using Links = InlineList<Link, chain_walk::INLINE_FRAMES>;

// The walk without any cache use; a walk that met a record of another type fails with
// `Unsupported` (refused).
PlacementResult<chain_walk::Climb> full_climb(const core::DecodedEntity& placement,
                                              core::EntityDecoder& decoder);

// The local matrix of one frame: a local placement's RelativePlacement (`Missing`
// "RelativePlacement" when unset); grid and linear frames through their own local frames.
PlacementResult<Matrix> frame_matrix(const chain_walk::Frame& frame, core::EntityDecoder& decoder);

// The world matrix of a placement.
PlacementResult<Matrix> resolve_chain(const core::DecodedEntity& placement,
                                      core::EntityDecoder& decoder);

// The matrix that maps the placement's coordinates into the reference placement's frame; never
// touches the cache. A singular reference chain fails with `Invalid` "placement frame is not
// invertible" naming the reference.
PlacementResult<Matrix> resolve_chain_relative(const core::DecodedEntity& placement,
                                               const core::DecodedEntity& reference,
                                               core::EntityDecoder& decoder);

// The world matrix of a product's ObjectPlacement; none when it has none.
PlacementResult<std::optional<Matrix>> resolve_object_placement(const core::DecodedEntity& product,
                                                                core::EntityDecoder& decoder);

// The links of the full chain, start first.
PlacementResult<Links> chain(const core::DecodedEntity& placement, core::EntityDecoder& decoder);

} // namespace tessik::geometry::placement::chain
