/*
 * Turns the merged box cutters into opening boxes for the rectangular rebuild and records what
 * came of it. `try_cut` checks the switch, calls `try_rect_fast` for the mesh and adds the host
 * cut record on success. The alias `fast` is needed because the enclosing namespace is itself
 * called `rect_fast` and would hide the library's one.
 */
#include "router/voids/strategy/rect_fast.hpp"

#include <limits>

#include "program/execute.hpp"
#include "router/voids/aabb_clip.hpp"
#include "tessik/geometry/rect_fast.hpp"

namespace tessik::geometry::router::voids::strategy::rect_fast {

namespace fast = ::tessik::geometry::rect_fast;

namespace {

// The stored positions' box without the mesh origin.
aabb_clip::Box own_box(const Mesh& host) {
    if (host.positions.empty()) return {};
    if (host.positions.size() < 3) {
        const double big = std::numeric_limits<float>::max();
        // Fewer than three floats hold no vertex, so the box is inverted, with its minimum above
        // its maximum.
        return {{big, big, big}, {-big, -big, -big}};
    }
    const auto [lo, hi] = host.bounds();
    return {{lo[0], lo[1], lo[2]}, {hi[0], hi[1], hi[2]}};
}

} // namespace

std::optional<Mesh> try_rect_fast(program::execute::Execution& execution, const Mesh& host,
                                  const VoidContext& context) {
    // Directed openings are extended against the stored coordinates, not the world box that
    // `try_cut` receives for its record.
    const aabb_clip::Box host_box = own_box(host);
    std::vector<fast::OpeningBox> openings;
    openings.reserve(context.merged_cutters.size());
    for (const CutterKind& cutter : context.merged_cutters) {
        const auto* box = std::get_if<BoxCutter>(&cutter.value);
        // One cutter of another kind declines the whole attempt before the rebuild, so no
        // statistics are recorded in that case.
        if (box == nullptr) return std::nullopt;
        aabb_clip::Box opening{box->min, box->max};
        if (box->direction)
            opening = aabb_clip::extend_opening_along_direction(opening, host_box, *box->direction);
        openings.push_back({opening.min[0], opening.min[1], opening.min[2], opening.max[0],
                            opening.max[1], opening.max[2]});
    }
    fast::RectFastStats stats{};
    std::optional<Mesh> cut =
        fast::subtract_rect_openings_consolidated(host, openings, stats, true);
    // Recorded ahead of any look at `cut`, so a declined rebuild leaves its statistics too.
    execution.record_rect_fast(stats);
    return cut;
}

std::optional<Mesh> try_cut(program::execute::Execution& execution, const Mesh& host,
                            const VoidContext& context, std::uint32_t host_id,
                            const HostBox& host_box, std::uint64_t triangles_before) {
    if (!fast::enabled()) return std::nullopt;
    std::optional<Mesh> cut = try_rect_fast(execution, host, context);
    if (!cut) return std::nullopt;
    // `try_rect_fast` succeeds only if every cutter is a box, so this count equals the number of
    // merged cutters.
    std::uint64_t boxes = 0;
    for (const CutterKind& cutter : context.merged_cutters)
        if (std::holds_alternative<BoxCutter>(cutter.value)) ++boxes;
    execution.record_host_cut_effect(
        host_id, triangles_before, cut->indices.size() / 3, boxes,
        diagnostics::HostBbox{{host_box[0], host_box[1], host_box[2]},
                              {host_box[3], host_box[4], host_box[5]}});
    return cut;
}

} // namespace tessik::geometry::router::voids::strategy::rect_fast
