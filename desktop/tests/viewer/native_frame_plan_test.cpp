// The frame's plan of draws: item order and record offsets, the occluder choice, coarse ranges.
#include "viewer/native_renderer/frame/frame_plan.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace quovix::native_renderer::frame {
namespace {

// A record takes 20 bytes. A batch has three, for opaque, transparent and crease edges, and a
// group has four. Transparent of batch 3 is 3 * 60 + 20 = 200.
TEST(NativeFramePlan, RecordsLieAtSixtyPerBatchThenEightyPerGroup) {
    EXPECT_EQ(flat_record_offset(0, IndexKind::opaque), 0u);
    EXPECT_EQ(flat_record_offset(3, IndexKind::transparent), 200u);
    EXPECT_EQ(flat_record_offset(3, IndexKind::crease_edges), 220u);
    EXPECT_EQ(group_record_offset(5, 0, IndexKind::opaque), 300u);
    // Groups start after all the batches: 5 * 60 + 2 * 80 + 20 = 480. Crease edges lie 20 further
    // on, at the first of the group's two edge records.
    EXPECT_EQ(group_record_offset(5, 2, IndexKind::transparent), 480u);
    EXPECT_EQ(group_record_offset(5, 2, IndexKind::crease_edges), 500u);
}

TEST(NativeFramePlan, ItemsFollowTheRecordOrderAndCarryVisibility) {
    const std::vector<FlatSource> batches = {{.centre = {1, 2, 3},
                                              .radius = 4,
                                              .index_counts = {30, 0, 12},
                                              .has_vertices = true,
                                              .visible = true},
                                             {.centre = {0, 0, 0},
                                              .radius = 1,
                                              .index_counts = {6, 6, 6},
                                              .has_vertices = false,
                                              .visible = true}}; // no vertices: never drawn
    const std::vector<GroupSource> groups = {{.centre = {9, 9, 9},
                                              .radius = 2,
                                              .template_indices = 36,
                                              .edge_indices = 24,
                                              .opaque_instances = 10,
                                              .transparent_instances = 3,
                                              .has_geometry = true,
                                              .visible = true}};
    const auto items = draw_items(batches, groups);
    // Sources that draw nothing still take their places, because an item's index times 20 must
    // equal its record offset. Item 6, the group's first, matches group_record_offset(2, 0,
    // opaque) = 120.
    ASSERT_EQ(items.size(), 3u * 2 + 4);
    EXPECT_EQ(items[0], (DrawItem{{1, 2, 3}, 4, 30, 1, 0, 1}));
    // No transparent indices: the item stays, with a count of 0, and visibility is still 1.
    EXPECT_EQ(items[1], (DrawItem{{1, 2, 3}, 4, 0, 1, 0, 1}));
    EXPECT_EQ(items[2], (DrawItem{{1, 2, 3}, 4, 12, 1, 0, 1}));
    // The source says visible, but without vertices the item is switched off.
    EXPECT_EQ(items[3].visible, 0u);
    // A group gives the template for its opaque and transparent instances, then the edges for the
    // same two: 36 x 10, 36 x 3, 24 x 10, 24 x 3.
    EXPECT_EQ(items[6], (DrawItem{{9, 9, 9}, 2, 36, 10, 0, 1}));
    EXPECT_EQ(items[7], (DrawItem{{9, 9, 9}, 2, 36, 3, 0, 1}));
    EXPECT_EQ(items[8], (DrawItem{{9, 9, 9}, 2, 24, 10, 0, 1}));
    EXPECT_EQ(items[9], (DrawItem{{9, 9, 9}, 2, 24, 3, 0, 1}));
    EXPECT_TRUE(draw_items({}, {}).empty());
}

// Centres lie on the x axis, so from an eye at the origin the distance is |x|. The budget counts
// triangles, hence three indices for each.
OccluderCandidate candidate(std::size_t batch, float x, std::uint32_t triangles) {
    return {.batch = batch,
            .centre = {x, 0, 0},
            .opaque_indices = 3 * triangles,
            .exclusion = 0,
            .has_buffers = true,
            .visible = true};
}

TEST(NativeFramePlan, OccludersAreTheNearestThatFitTheTriangleBudget) {
    // A batch over the whole budget never occludes; smaller ones behind it still do.
    std::vector<OccluderCandidate> c = {candidate(0, 10, 1000), candidate(1, 1, 300'001),
                                        candidate(2, 5, 200'000), candidate(3, 7, 150'000),
                                        candidate(4, 20, 99'000)};
    // By distance the order is 1, 2, 3, 0, 4. Batch 1 alone exceeds 300,000. Batch 2 takes
    // 200,000, batch 3 would make 350,000 and is passed over without being counted, batch 0 makes
    // 201,000 and batch 4 exactly 300,000, which still fits.
    EXPECT_EQ(occluder_order(c, {0, 0, 0}), (std::vector<std::size_t>{2, 0, 4}));
    // Equal distances keep the batches' order.
    std::vector<OccluderCandidate> tie = {candidate(7, 3, 10), candidate(8, -3, 10)};
    // The result holds the candidates' batch numbers, 7 and 8, not their positions in the vector.
    EXPECT_EQ(occluder_order(tie, {0, 0, 0}), (std::vector<std::size_t>{7, 8}));
}

TEST(NativeFramePlan, OnlyVisibleBuffersWithNoExclusionOcclude) {
    std::vector<OccluderCandidate> c = {candidate(0, 1, 10), candidate(1, 2, 10),
                                        candidate(2, 3, 10), candidate(3, 4, 10),
                                        candidate(4, std::numeric_limits<float>::quiet_NaN(), 10)};
    c[0].visible = false;
    c[1].has_buffers = false;
    c[2].exclusion = -0.0f; // equal to 0.0: may occlude
    c[3].exclusion = 0.5f;
    // A plain less-than on distances is no valid sort order once NaN is among them, so the NaN
    // needs a defined place; the candidate itself is kept.
    EXPECT_EQ(occluder_order(c, {0, 0, 0}), (std::vector<std::size_t>{2, 4}))
        << "a NaN distance sorts after the numbers";
}

TEST(NativeFramePlan, TouchingCoarseRangesBecomeOneDraw) {
    // Each entry is first index, index count and whether it is drawn. A run grows while the next
    // drawn entry starts where the last one ended: 0 + 30 = 30, 30 + 6 = 36, 36 + 12 = 48.
    const std::vector<CoarseEntry> entries = {
        {0, 30, true},  {30, 6, true},   {36, 0, true}, // an empty entry does not break the run
        {36, 12, true}, {48, 60, false}, {108, 3, true}, {120, 3, true}};
    // The undrawn entry at 48 closes the first run. 108 + 3 = 111 doesn't reach 120, so the last
    // two stay apart; joining them would draw indices 111 to 119 that nobody asked for.
    EXPECT_EQ(coarse_draws(entries), (std::vector<IndexRange>{{0, 48}, {108, 3}, {120, 3}}));
    EXPECT_TRUE(coarse_draws({{0, 5, false}}).empty());
}

} // namespace
} // namespace quovix::native_renderer::frame
