/*
 * Works out on the CPU what the frame will draw, as three independent steps without shared state:
 * draw_items lays out the visibility pass's input, occluder_order picks batches for the depth
 * pass, and coarse_draws joins neighbouring index ranges. In each of them the order of the output
 * matters or follows the order of the input.
 */
#include "viewer/native_renderer/frame/frame_plan.hpp"

#include <algorithm>
#include <cmath>
#include <compare>

namespace quovix::native_renderer::frame {

std::vector<DrawItem> draw_items(const std::vector<FlatSource>& batches,
                                 const std::vector<GroupSource>& groups) {
    std::vector<DrawItem> items;
    items.reserve(3 * batches.size() + 4 * groups.size());
    for (const FlatSource& b : batches) {
        // Hidden or empty sources still get their items, flagged 0, because records are found by
        // position: with 2 batches, group 1 starts at item 10, byte 200, as group_record_offset
        // computes.
        const std::uint32_t visible = b.visible && b.has_vertices ? 1 : 0;
        for (std::uint32_t count : b.index_counts)
            items.push_back({b.centre, b.radius, count, 1, 0, visible});
    }
    for (const GroupSource& g : groups) {
        const std::uint32_t visible = g.visible && g.has_geometry ? 1 : 0;
        auto item = [&](std::uint32_t indices, std::uint32_t instances) {
            items.push_back({g.centre, g.radius, indices, instances, 0, visible});
        };
        item(g.template_indices, g.opaque_instances);
        item(g.template_indices, g.transparent_instances);
        item(g.edge_indices, g.opaque_instances);
        item(g.edge_indices, g.transparent_instances);
    }
    return items;
}

std::vector<std::size_t> occluder_order(const std::vector<OccluderCandidate>& candidates,
                                        const Vec3f& eye, std::uint32_t budget) {
    struct Near {
        float distance;
        const OccluderCandidate* c;
    };
    std::vector<Near> near;
    for (const OccluderCandidate& c : candidates) {
        // A NaN exclusion also compares unequal to zero, so it is rejected here.
        if (!c.visible || !c.has_buffers || c.exclusion != 0.0f) continue;
        const float dx = c.centre[0] - eye[0];
        const float dy = c.centre[1] - eye[1];
        const float dz = c.centre[2] - eye[2];
        near.push_back({dx * dx + dy * dy + dz * dz, &c});
    }
    // Total order, so a NaN distance has a place (after every number) instead of breaking the
    // sort's ordering.
    std::stable_sort(near.begin(), near.end(), [](const Near& a, const Near& b) {
        return std::strong_order(a.distance, b.distance) < 0;
    });
    std::vector<std::size_t> order;
    std::uint64_t left = budget;
    for (const Near& n : near) {
        const std::uint64_t triangles = n.c->opaque_indices / 3;
        // This check also keeps the unsigned remainder from wrapping. With a budget of 100,
        // batches of 60, 50 and 40 triangles yield the first and third.
        if (triangles > left) continue;
        left -= triangles;
        order.push_back(n.c->batch);
    }
    return order;
}

std::vector<IndexRange> coarse_draws(const std::vector<CoarseEntry>& entries) {
    std::vector<IndexRange> draws;
    std::optional<IndexRange> run;
    for (const CoarseEntry& e : entries) {
        if (!e.batch_visible || e.count == 0) continue;
        // The sum is 64-bit so that a run ending at 2^32 does not wrap and match an entry starting
        // at 0. Entries are not sorted: (0, 30), (30, 12), (60, 6) become (0, 42), (60, 6).
        if (run && std::uint64_t(run->first) + run->count == e.first) {
            run->count += e.count;
            continue;
        }
        if (run) draws.push_back(*run);
        run = IndexRange{e.first, e.count};
    }
    // The last run has no successor to push it out, so it is added here.
    if (run) draws.push_back(*run);
    return draws;
}

} // namespace quovix::native_renderer::frame
