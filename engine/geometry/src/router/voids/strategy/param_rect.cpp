/*
 * Maps a host and its rectangular openings into the frame of an oriented box, has the rectangular
 * rebuild cut them there, and rotates the result back. `try_cut` drives this: `prepare` first asks
 * `opening_boxes` for the openings, then copies the host and checks that it fills the box. Every
 * check that fails ends in a decline before anything is recorded, so the caller can pass the
 * untouched host on to another strategy.
 */
#include "router/voids/strategy/param_rect.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "exact_topology.hpp"
#include "program/execute.hpp"
#include "router/voids/geom.hpp"
#include "tessik/geometry/rect_fast.hpp"

namespace tessik::geometry::router::voids::strategy::param_rect {

namespace {

double dot(const Vec3& a, const Vec3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// Overlap beyond 1e-4 on every axis; NaN never counts as overlapping.
bool boxes_overlap(const rect_fast::OpeningBox& a, const rect_fast::OpeningBox& b) {
    for (int k = 0; k < 3; ++k)
        if (!(a[k + 3] - 1e-4 > b[k] && b[k + 3] - 1e-4 > a[k])) return false;
    return true;
}

} // namespace

namespace {

// The openings as boxes in the host box's frame; none when one of them may not be cut here. It
// needs only the box, so a host whose openings decline is never copied.
std::optional<std::vector<rect_fast::OpeningBox>> opening_boxes(const ParamRectHost& box) {
    // The depth axis found below must be about as short as the shortest one: with half extents 2,
    // 0.1 and 1.5, only an axis of at most 0.105 passes, here the second.
    const Vec3& h = box.half_extents;
    std::size_t thinnest = 0;
    for (std::size_t k = 1; k < 3; ++k)
        if (h[k] < h[thinnest]) thinnest = k;

    std::vector<rect_fast::OpeningBox> openings;
    openings.reserve(box.openings.size());
    for (const RectParam& p : box.openings) {
        // Each opening axis is written in host box coordinates, so an aligned opening gives a
        // signed permutation matrix; a tilted one gives no map and declines the whole host.
        std::array<Vec3, 3> in_box{};
        for (std::size_t j = 0; j < 3; ++j)
            in_box[j] = {dot(box.axes[0], p.axes[j]), dot(box.axes[1], p.axes[j]),
                         dot(box.axes[2], p.axes[j])};
        const auto perm = frame_rotate::signed_permutation_map(in_box, 0.001);
        if (!perm) return std::nullopt;
        // `k` becomes the host axis along which the opening's third axis runs; 3 means none was
        // found.
        std::size_t k = 3;
        for (std::size_t a = 0; a < 3; ++a)
            if ((*perm)[a].first == 2) k = a;
        if (k == 3 || h[k] > 1.05 * h[thinnest]) return std::nullopt;
        const Vec3 rel = {p.center[0] - box.origin[0], p.center[1] - box.origin[1],
                          p.center[2] - box.origin[2]};
        rect_fast::OpeningBox opening{};
        for (std::size_t a = 0; a < 3; ++a) {
            const double c = dot(box.axes[a], rel);
            const double s = p.half_extents[(*perm)[a].first];
            // Across the face an opening may jut out slightly: for a half extent of 2 the margin
            // is 0.0201. Along `k` there is no such test, and the box grows by 1e-4 at both ends
            // instead, so its ends do not stay exactly level with the opening's own.
            const double margin = 0.01 * h[a] + 1e-4;
            if (a != k && (c - s < -h[a] - margin || c + s > h[a] + margin)) return std::nullopt;
            const double grow = a == k ? 1e-4 : 0.0;
            opening[a] = c - s - grow;
            opening[a + 3] = c + s + grow;
        }
        openings.push_back(opening);
    }
    // Openings that merely touch, or overlap by no more than 1e-4 on some axis, are accepted.
    for (std::size_t i = 0; i < openings.size(); ++i)
        for (std::size_t j = i + 1; j < openings.size(); ++j)
            if (boxes_overlap(openings[i], openings[j])) return std::nullopt;
    return openings;
}

} // namespace

std::optional<Prepared> prepare(const Mesh& host, const ParamRectHost& box) {
    const std::size_t vertices = host.positions.size() / 3;
    if (vertices == 0) return std::nullopt;
    std::optional<std::vector<rect_fast::OpeningBox>> openings = opening_boxes(box);
    if (!openings) return std::nullopt;

    Mesh local;
    local.positions.resize(vertices * 3);
    local.normals.assign(host.positions.size(), 0.0f);
    local.indices = host.indices;
    local.welded = host.welded;
    Vec3 lo{}, hi{};
    lo.fill(std::numeric_limits<double>::infinity());
    hi.fill(-std::numeric_limits<double>::infinity());
    // The subtraction of the two origins is done in double and only the rotated result is narrowed
    // to float, which keeps precision when the origins are large.
    for (std::size_t v = 0; v < vertices; ++v) {
        Vec3 d{};
        for (std::size_t k = 0; k < 3; ++k)
            d[k] = static_cast<double>(host.positions[3 * v + k]) + host.origin[k] - box.origin[k];
        for (std::size_t k = 0; k < 3; ++k) {
            const float c = static_cast<float>(dot(box.axes[k], d));
            local.positions[3 * v + k] = c;
            // A NaN coordinate stays in the mesh but is left out of the extents.
            if (std::isnan(c)) continue;
            lo[k] = std::min(lo[k], static_cast<double>(c));
            hi[k] = std::max(hi[k], static_cast<double>(c));
        }
    }
    const Vec3& h = box.half_extents;
    for (std::size_t k = 0; k < 3; ++k) {
        const double span = hi[k] - lo[k];
        const double t = 2.0 * h[k];
        // The ratio works both ways, so a host larger than its box declines too: 3.98 against 4
        // gives 0.995 and passes, 3.9 gives 0.975 and declines. The negated comparison also
        // declines on NaN, and 1e-9 prevents a division by zero.
        if (!(std::min(span, t) / std::max({span, t, 1e-9}) >= 0.99)) return std::nullopt;
    }
    return Prepared{std::move(local), std::move(*openings)};
}

StrategyOutcome try_cut(program::execute::Execution& execution, const Mesh& host,
                        const VoidContext& context) {
    if (!rect_fast::param_enabled() || !context.param_rect) return NotApplicable{};
    const ParamRectHost& box = *context.param_rect;
    std::optional<Prepared> prepared = prepare(host, box);
    if (!prepared) return NotApplicable{};
    rect_fast::RectFastStats stats{};
    std::optional<Mesh> consolidated = rect_fast::subtract_rect_openings_consolidated(
        prepared->local, prepared->openings, stats, false);
    if (!consolidated) return NotApplicable{};
    // The same axes and origin as in `prepare` must be used here, or the host would land
    // elsewhere.
    Mesh world = frame_rotate::rotate_mesh_from_frame(*consolidated, box.axes, box.origin);
    hygiene::clean_void_output(world);
    // Tested after the cleanup, so the verdict holds for the very mesh that is returned; both
    // records wait for it.
    if (!exact_topology::strict_closed_mesh(world)) return NotApplicable{};
    execution.record_rect_fast(stats);
    telemetry_transaction::record(telemetry_transaction::Event::param_rect_fired());
    return Finished{std::move(world)};
}

} // namespace tessik::geometry::router::voids::strategy::param_rect
