/*
 * Turns a chain of nested placements into one matrix. chain_walk::climb goes from a placement up
 * through its parents and collects frames, index 0 being the start and the last the outermost; the
 * callers then run back down, composing each frame's own matrix onto that of its parent.
 * resolve_chain uses the decoder's transform cache to cut the climb short and fills it on the way
 * down. resolve_chain_relative and chain climb without the cache, because they need each ancestor
 * as a frame.
 */
#include "placement/chain.hpp"

#include <cmath>

#include "math/mat4.hpp"
#include "placement/grid.hpp"
#include "placement/linear.hpp"
#include "tessik/core/id_map.hpp"

namespace tessik::geometry::placement {

namespace {

using core::DecodedEntity;
using core::EntityDecoder;
using core::IfcType;

// Zero-based attribute positions. Local and linear placements use the first two as fixed numbers,
// while grid placements take theirs from grid_positions, as they depend on the schema.
// OBJECT_PLACEMENT is read from a product, GRID_OBJECT_PLACEMENT from the grid that owns an axis.
constexpr std::size_t PLACEMENT_REL_TO = 0;
constexpr std::size_t RELATIVE_PLACEMENT = 1;
constexpr std::size_t OBJECT_PLACEMENT = 5;
constexpr std::size_t INTERSECTING_AXES = 0;
constexpr std::size_t GRID_OBJECT_PLACEMENT = 5;

std::unexpected<PlacementError> core_error(core::Error error) {
    return std::unexpected(PlacementError(PlacementError::Core{std::move(error)}));
}

// Nothing for any other type, which climb reports as unsupported. A kind added here also needs a
// case in frame_matrix and a way for climb to find its parent.
std::optional<FrameKind> kind_of(const IfcType& type) {
    switch (type.variant()) {
    case IfcType::IfcLocalPlacement:
        return FrameKind::Local;
    case IfcType::IfcLinearPlacement:
        return FrameKind::Linear;
    case IfcType::IfcGridPlacement:
        return FrameKind::Grid;
    default:
        return std::nullopt;
    }
}

// parent x child in column-major storage: the array product taken the other way round.
Matrix compose(const Matrix& parent, const Matrix& child) {
    return Matrix{math::mat4::mul(child.e, parent.e)};
}

// Locations near the limit of f64 add up to infinity along a chain; every position placed
// through such a frame would be lost, so the frame is refused where it overflows.
std::optional<PlacementError> overflow_at(const Matrix& m, std::uint32_t id) {
    // The id names the frame at which the product stopped being finite, which need not be the one
    // holding the largest location.
    for (const double v : m.e)
        if (!std::isfinite(v))
            return PlacementError(
                PlacementError::Invalid{"placement overflows the range of coordinates", id});
    return std::nullopt;
}

Matrix from_cache(const core::decoder::PlacementMatrix& cached) {
    return Matrix{cached};
}

// Refuses `id` as met twice, or returns nothing: a linear scan over the collected frames while
// the chain is short, a hash set once it is long.
std::optional<PlacementError> cycle_at(const chain_walk::Climb& climb, std::uint32_t id,
                                       std::optional<core::IdSet>& seen, EntityDecoder& decoder) {
    bool repeated = false;
    if (seen) {
        repeated = !seen->insert(id).second;
    } else if (climb.frames.size() < chain_walk::LINEAR_CYCLE_SCAN) {
        for (std::size_t i = 0; i < climb.frames.size() && !repeated; ++i)
            repeated = climb.frames[i].placement.id == id;
    } else {
        // Seeded with the frames that the scan covered so far. Without them, a loop back to an
        // early placement would be noticed only after walking part of it again.
        seen.emplace();
        seen->reserve(2 * climb.frames.size());
        for (std::size_t i = 0; i < climb.frames.size(); ++i)
            seen->insert(climb.frames[i].placement.id);
        repeated = !seen->insert(id).second;
    }
    if (!repeated) return std::nullopt;
    (void)decoder.refuse_malformed(id);
    return PlacementError(PlacementError::Cyclic{id});
}

// What climb needs to go on from a grid placement: a parent to visit next, a cached matrix that
// ends the walk, or neither, in which case the placement is the top of its chain.
struct GridParent {
    chain_walk::GridCtx grid;
    std::optional<DecodedEntity> parent;
    // The walk ends here on a cached grid placement.
    std::optional<Matrix> cached_base;
    // Set when the parent was looked for through the axis and not read from the placement itself.
    // resolve_chain then stores the parent's world matrix under axis_id.
    bool caches_parent_under_axis = false;
    std::uint32_t axis_id = 0;
};

// Finds the parent of a grid placement. Where the schema has a parent attribute, its value
// decides, even when empty; otherwise the parent is the placement of the grid that owns the first
// axis of the intersection.
PlacementResult<GridParent> grid_parent(const DecodedEntity& placement, EntityDecoder& decoder,
                                        bool probe_cache) {
    GridParent out;
    out.grid.positions = chain_walk::grid_positions(decoder.schema_version());
    const auto& positions = out.grid.positions;
    if (positions.placement_location) {
        auto location = decoder.resolve_optional(placement, *positions.placement_location);
        if (!location) return core_error(std::move(location.error()));
        // A location of another type leaves the intersection empty and is not an error at this
        // point.
        if (*location && (*location)->ifc_type == IfcType(IfcType::IfcVirtualGridIntersection))
            out.grid.intersection = std::move(*location);
    }
    if (positions.placement_rel_to) {
        auto parent = decoder.resolve_optional(placement, *positions.placement_rel_to);
        if (!parent) return core_error(std::move(parent.error()));
        out.parent = std::move(*parent);
        return out;
    }
    if (!out.grid.intersection) return out;
    const auto axes = out.grid.intersection->get_refs(INTERSECTING_AXES);
    if (!axes || axes->empty()) return out;
    const std::uint32_t axis = axes->front();
    // The axis id serves as a cache key for the world matrix of its grid's placement, so further
    // grid placements on the same axis need not climb through the grid again.
    if (probe_cache) {
        if (const auto cached = decoder.get_placement_transform_cached(axis)) {
            out.cached_base = from_cache(*cached);
            return out;
        }
    }
    if (const auto grid_id = decoder.grid_of_axis(axis)) {
        auto grid = decoder.decode_by_id(*grid_id);
        if (!grid) return core_error(std::move(grid.error()));
        auto parent = decoder.resolve_optional(*grid, GRID_OBJECT_PLACEMENT);
        if (!parent) return core_error(std::move(parent.error()));
        out.parent = std::move(*parent);
    }
    // Set even if no grid owns the axis; the parent is then empty and the identity gets stored for
    // the axis.
    out.caches_parent_under_axis = true;
    out.axis_id = axis;
    return out;
}

// Composes frames [0, count) from the outermost down, giving the matrix from frame 0 into the
// parent of frame count - 1. For frames A, B, C and a count of 2 the result is B x A; a count of 0
// gives the identity.
PlacementResult<Matrix> compose_frames(const chain_walk::Climb& climb, std::size_t count,
                                       EntityDecoder& decoder) {
    Matrix acc;
    for (std::size_t i = count; i-- > 0;) {
        auto local = chain::frame_matrix(climb.frames[i], decoder);
        if (!local) return std::unexpected(std::move(local.error()));
        acc = compose(acc, *local);
        if (auto overflow = overflow_at(acc, climb.frames[i].placement.id))
            return std::unexpected(std::move(*overflow));
    }
    return acc;
}

} // namespace

chain_walk::GridPositions chain_walk::grid_positions(std::optional<core::SchemaVersion> version) {
    // With a parent attribute at the front the others move up by one, hence {0, 1, 2} against
    // {none, 0, 1}. An unknown schema version is read as having it.
    const bool shifted = !version || *version == core::SchemaVersion::Ifc4x2 ||
                         *version == core::SchemaVersion::Ifc4x3;
    if (shifted) return {0, 1, 2};
    return {std::nullopt, 0, 1};
}

// Ends at a cached transform, at an unsupported type or at a placement without a parent. The base
// is then the world matrix of the last frame's parent, the identity if there is none. An
// unsupported ancestor is only noted in the result, so callers must check for it before they use
// the frames.
PlacementResult<chain_walk::Climb> chain_walk::climb(const DecodedEntity& placement,
                                                     EntityDecoder& decoder, bool probe_cache,
                                                     bool skip_start_probe) {
    Climb out;
    DecodedEntity current = placement;
    std::optional<core::IdSet> seen;
    for (bool start = true;; start = false) {
        // skip_start_probe spares a second lookup of a placement that the caller has just failed
        // to find; it affects the first round only.
        if (probe_cache && !(start && skip_start_probe)) {
            if (const auto cached = decoder.get_placement_transform_cached(current.id)) {
                // The cached placement gets no frame of its own: its matrix is already part of the
                // base and would otherwise be applied twice.
                out.base = from_cache(*cached);
                return out;
            }
        }
        const std::optional<FrameKind> kind = kind_of(current.ifc_type);
        if (!kind) {
            out.unsupported = UnsupportedRecord{current.id, current.ifc_type};
            return out;
        }
        // Has to come before the push below, since the scan compares the id with the frames
        // collected so far and would otherwise find the placement itself.
        if (auto cycle = cycle_at(out, current.id, seen, decoder)) return std::unexpected(*cycle);

        Frame frame{current, *kind, std::nullopt, false, 0};
        std::optional<DecodedEntity> parent;
        bool ends_on_cached_grid = false;
        if (*kind == FrameKind::Grid) {
            auto found = grid_parent(current, decoder, probe_cache);
            if (!found) return std::unexpected(std::move(found.error()));
            frame.grid = std::move(found->grid);
            frame.caches_parent_under_axis = found->caches_parent_under_axis;
            frame.axis_id = found->axis_id;
            parent = std::move(found->parent);
            // Unlike a hit on the placement itself, this matrix belongs to the grid placement's
            // parent, so the frame is still pushed and only the climb stops.
            if (found->cached_base) {
                out.base = *found->cached_base;
                ends_on_cached_grid = true;
            }
        } else {
            auto found = decoder.resolve_optional(current, PLACEMENT_REL_TO);
            if (!found) return core_error(std::move(found.error()));
            parent = std::move(*found);
        }
        out.frames.push_back(std::move(frame));
        if (ends_on_cached_grid || !parent) return out;
        current = std::move(*parent);
    }
}

// Climbs past cached placements, so that each ancestor shows up as a frame whose id can be
// compared or listed, and turns an unsupported ancestor into an error.
PlacementResult<chain_walk::Climb> chain::full_climb(const DecodedEntity& placement,
                                                     EntityDecoder& decoder) {
    auto walked = chain_walk::climb(placement, decoder, false, false);
    if (!walked) return walked;
    if (walked->unsupported)
        return std::unexpected(
            unsupported(decoder, walked->unsupported->id, walked->unsupported->type));
    return walked;
}

// Gives the matrix of one frame relative to its parent. Ancestors are not applied here; that is
// left to the callers' composing loops.
PlacementResult<Matrix> chain::frame_matrix(const chain_walk::Frame& frame,
                                            EntityDecoder& decoder) {
    const DecodedEntity& placement = frame.placement;
    switch (frame.kind) {
    case FrameKind::Local: {
        auto relative = decoder.resolve_optional(placement, RELATIVE_PLACEMENT);
        if (!relative) return core_error(std::move(relative.error()));
        if (!*relative) {
            (void)decoder.refuse_malformed(placement.id);
            return std::unexpected(
                PlacementError(PlacementError::Missing{"RelativePlacement", placement.id}));
        }
        auto axes = Axis2Placement::read(**relative, decoder);
        if (!axes) return std::unexpected(std::move(axes.error()));
        return axes->matrix();
    }
    case FrameKind::Linear:
        return linear::local_frame(placement, decoder);
    case FrameKind::Grid:
        if (!frame.grid) {
            (void)decoder.refuse_malformed(placement.id);
            return std::unexpected(PlacementError(
                PlacementError::Missing{"a resolvable grid intersection", placement.id}));
        }
        return grid::local_frame(placement, *frame.grid, decoder);
    }
    // Reached only by a kind outside the three cases, as each of them returns.
    return std::unexpected(unsupported(decoder, placement.id, placement.ifc_type));
}

PlacementResult<Matrix> chain::resolve_chain(const DecodedEntity& placement,
                                             EntityDecoder& decoder) {
    if (const auto cached = decoder.get_placement_transform_cached(placement.id))
        return from_cache(*cached);
    auto walked = chain_walk::climb(placement, decoder, true, true);
    if (!walked) return std::unexpected(std::move(walked.error()));
    if (walked->unsupported)
        return std::unexpected(
            unsupported(decoder, walked->unsupported->id, walked->unsupported->type));
    // Suppose 30 lies in 20 and 20 in 10, with 10 cached. The base is the world matrix of 10, the
    // loop composes and caches 20, then 30. Another placement in 20 afterwards climbs a single
    // frame.
    Matrix acc = walked->base;
    for (std::size_t i = walked->frames.size(); i-- > 0;) {
        const chain_walk::Frame& frame = walked->frames[i];
        // Here `acc` is the world matrix of the frame's parent: for a grid frame, the placement
        // of the grid that owns its axis (the identity when none does).
        if (frame.caches_parent_under_axis) decoder.cache_placement_transform(frame.axis_id, acc.e);
        auto local = frame_matrix(frame, decoder);
        if (!local) return std::unexpected(std::move(local.error()));
        acc = compose(acc, *local);
        if (auto overflow = overflow_at(acc, frame.placement.id))
            return std::unexpected(std::move(*overflow));
        // Stored only after the overflow check, so a non-finite product is not cached. If a later
        // frame fails, the entries of its ancestors remain.
        decoder.cache_placement_transform(frame.placement.id, acc.e);
    }
    return acc;
}

// Expresses the placement in the reference's frame while leaving out the ancestors they share, so
// large common offsets add no rounding error. For chains 5, 3, 1 and 7, 3, 1 the shared frame is
// 3, n and v are both 1, and the result is the inverse of 7's matrix times 5's.
PlacementResult<Matrix> chain::resolve_chain_relative(const DecodedEntity& placement,
                                                      const DecodedEntity& reference,
                                                      EntityDecoder& decoder) {
    auto a = full_climb(placement, decoder);
    if (!a) return std::unexpected(std::move(a.error()));
    if (reference.id == placement.id) {
        // Only to surface a failure of the placement's own frame.
        if (!a->frames.empty()) {
            auto own = frame_matrix(a->frames.front(), decoder);
            if (!own) return std::unexpected(std::move(own.error()));
        }
        return Matrix{};
    }
    auto b = full_climb(reference, decoder);
    if (!b) return std::unexpected(std::move(b.error()));

    // The first of the placement's frames (from the start up) that the reference chain also
    // holds; a chain holds no id twice, so one index per id of the reference chain suffices.
    std::size_t n = a->frames.size(), v = b->frames.size();
    // If the chains share no frame, n and v keep the full lengths and both chains are composed up
    // to their tops.
    core::IdMap<std::size_t> b_index;
    const bool indexed = b->frames.size() > chain_walk::LINEAR_CYCLE_SCAN;
    if (indexed) {
        b_index.reserve(b->frames.size());
        for (std::size_t j = 0; j < b->frames.size(); ++j)
            b_index.emplace(b->frames[j].placement.id, j);
    }
    // Stops at the first hit, once n has left its starting value, because the nearest shared
    // ancestor leaves the fewest frames to compose.
    for (std::size_t i = 0; i < a->frames.size() && n == a->frames.size(); ++i) {
        const std::uint32_t id = a->frames[i].placement.id;
        if (indexed) {
            if (const auto it = b_index.find(id); it != b_index.end()) n = i, v = it->second;
            continue;
        }
        for (std::size_t j = 0; j < b->frames.size(); ++j) {
            if (b->frames[j].placement.id == id) {
                n = i, v = j;
                break;
            }
        }
    }

    // The shared frame at index n is excluded, as both products are expressed in it. If the
    // placement is itself an ancestor of the reference, n is 0 and this is the identity.
    auto upper = compose_frames(*a, n, decoder);
    if (!upper) return upper;
    // The reference is then an ancestor of the placement, so the product is already in its frame
    // and needs no inverse.
    if (v == 0) return upper;
    auto base = compose_frames(*b, v, decoder);
    if (!base) return base;
    const auto inverse = math::mat4::inverse(base->e);
    if (!inverse)
        return std::unexpected(PlacementError(
            PlacementError::Invalid{"placement frame is not invertible", reference.id}));
    // The placement goes up to the shared frame first and from there down into the reference, so
    // the inverse takes the parent's side.
    return compose(Matrix{*inverse}, *upper);
}

// An empty optional means that the product has no placement, which callers can tell apart from
// both an error and an identity matrix.
PlacementResult<std::optional<Matrix>> chain::resolve_object_placement(const DecodedEntity& product,
                                                                       EntityDecoder& decoder) {
    auto placement = decoder.resolve_optional(product, OBJECT_PLACEMENT);
    if (!placement) return core_error(std::move(placement.error()));
    if (!*placement) return std::optional<Matrix>();
    auto world = resolve_chain(**placement, decoder);
    if (!world) return std::unexpected(std::move(world.error()));
    return std::optional<Matrix>(*world);
}

// Lists ids and kinds from the placement upwards. No matrix is formed, so a frame whose own matrix
// would fail is still listed.
PlacementResult<chain::Links> chain::chain(const DecodedEntity& placement, EntityDecoder& decoder) {
    auto walked = full_climb(placement, decoder);
    if (!walked) return std::unexpected(std::move(walked.error()));
    Links links;
    for (std::size_t i = 0; i < walked->frames.size(); ++i)
        links.push_back(Link{walked->frames[i].placement.id, walked->frames[i].kind});
    return links;
}

} // namespace tessik::geometry::placement
