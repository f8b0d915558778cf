// The point renderer's CPU half: settings clamped as they arrive, the class mask, which point each
// of a node's 64 samples draws, the per-frame cut within its node budget and its skip when nothing
// changed, thinning a model, the 80-byte style uniform against a golden, and the point sums.
#include "viewer/native_points/point_set.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <set>

namespace quovix::native_points {
namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// Eye at the origin looking down -z, 90 degrees, depth 0 at 0.1 and 1 at 1000.
Mat4 perspective() {
    // Column-major. A point at view depth z gets clip w = -z, and m[10] * z + m[14] is 0 at z = -n
    // and f at z = -f, which gives depths 0 and 1 after the division by w. The x and y scales are
    // both 1, so the view is 90 degrees each way whatever the window's aspect.
    Mat4 m{};
    const float n = 0.1f, f = 1000.0f;
    m[0] = 1;
    m[5] = 1;
    m[10] = f / (n - f);
    m[11] = -1;
    m[14] = n * f / (n - f);
    return m;
}

// Fills a cube of side 2 * half about the centre with n random points. The fixed seed repeats the
// same points on each run, and different seeds keep chunks from being copies of one another.
Chunk cube_chunk(std::size_t n, Vec3 centre, float half, unsigned seed = 1) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-half, half);
    std::vector<Point> points(n);
    for (Point& p : points) p = {centre[0] + u(rng), centre[1] + u(rng), centre[2] + u(rng), 0, 0};
    return *Chunk::build(std::move(points));
}

TEST(NativePointSet, SettingsAreClampedAsTheyArrive) {
    struct StyleCase {
        std::uint32_t mode;
        float size;
        std::uint32_t mode_kept;
        float size_kept;
    };
    // The size is held to 1..16 and a mode above 5 becomes 5, while values within the limits pass
    // through unchanged.
    for (const StyleCase c : {StyleCase{0, 0.5f, 0, 1}, StyleCase{0, 20, 0, 16}, StyleCase{9, 2, 5, 2},
                              StyleCase{3, 7.5f, 3, 7.5f}}) {
        PointSet set;
        set.set_style(c.mode, c.size);
        EXPECT_EQ(set.style().mode, c.mode_kept) << c.mode;
        EXPECT_EQ(set.style().point_size, c.size_kept) << c.size;
    }
    struct EdlCase {
        float strength;
        float kept;
    };
    // Finite strengths are held to 0..3, but a value that is not finite falls back to 1. Infinity
    // therefore gives 1, not the upper limit 3.
    for (const EdlCase c : {EdlCase{NaN, 1}, EdlCase{std::numeric_limits<float>::infinity(), 1},
                            EdlCase{-2, 0}, EdlCase{5, 3}, EdlCase{0.4f, 0.4f}}) {
        PointSet set;
        set.set_edl(true, c.strength);
        EXPECT_EQ(set.style().edl_strength, c.kept) << c.strength;
        EXPECT_EQ(set.style().strength_in_effect(), c.kept) << c.strength;
    }
    // Switching the shading off must zero the strength in effect even though a valid strength of 2
    // comes with the call.
    PointSet off;
    off.set_edl(false, 2);
    EXPECT_EQ(off.style().strength_in_effect(), 0.0f);
}

TEST(NativePointSet, TheClassMaskShowsExactlyTheListedCodes) {
    // No list and an empty list are opposites: nullopt shows every class, an empty span shows
    // none.
    const ClassMask all = class_mask(std::nullopt);
    const std::vector<std::uint8_t> none_listed;
    const ClassMask none = class_mask(std::span<const std::uint8_t>(none_listed));
    // Codes 31 and 32 lie on both sides of a 32-bit word boundary, and 255 is the last code, the
    // places where a slip in the bit arithmetic would show.
    const std::vector<std::uint8_t> listed{2, 31, 32, 255};
    const ClassMask some = class_mask(std::span<const std::uint8_t>(listed));
    const std::set<int> expected(listed.begin(), listed.end());
    for (int c = 0; c < 256; ++c) {
        EXPECT_TRUE(class_visible(all, std::uint8_t(c))) << c;
        EXPECT_FALSE(class_visible(none, std::uint8_t(c))) << c;
        EXPECT_EQ(class_visible(some, std::uint8_t(c)), expected.contains(c)) << c;
    }
}

TEST(NativePointSet, SamplesSpreadOverLargeNodesAndCullPastSmallOnes) {
    std::vector<std::uint32_t> large;
    // The 64 samples of a 200-point node step by 200 / 64 = 3.125, rounded down: sample 4 lands on
    // 12 and sample 63 on 196. All offsets differ, so no point is drawn twice.
    for (std::uint32_t s = 0; s < 64; ++s) large.push_back(sample_offset(s, 200));
    EXPECT_EQ(std::vector<std::uint32_t>(large.begin(), large.begin() + 5),
              (std::vector<std::uint32_t>{0, 3, 6, 9, 12}));
    EXPECT_EQ(large.back(), 196u);
    EXPECT_EQ(std::set<std::uint32_t>(large.begin(), large.end()).size(), 64u);

    int culled = 0;
    std::set<std::uint32_t> drawn;
    for (std::uint32_t s = 0; s < 64; ++s) {
        // A node of 10 points has use for only 10 of the 64 samples. The other 54 must be culled,
        // and the survivors must reach each of the 10 points once.
        if (sample_culled(s, 10)) ++culled;
        else drawn.insert(sample_offset(s, 10));
    }
    EXPECT_EQ(culled, 54);
    EXPECT_EQ(drawn.size(), 10u);
    EXPECT_FALSE(sample_culled(63, 200));
}

TEST(NativePointSet, MoreVisibleChunksThanTheBudgetEachKeepTheirRoot) {
    PointSet set;
    // More chunks than the moving budget has nodes, so even one node per chunk exceeds it. The
    // roots must be kept all the same, or whole chunks would vanish while the camera moves.
    const std::size_t chunks = MOVING_NODES + 200;
    // Each chunk has 65 points, one more than a node has samples, so that drawn and loaded counts
    // differ: 64 against 65. The grid stands 500 in front of the eye, well inside the 90 degree
    // view.
    for (std::size_t i = 0; i < chunks; ++i)
        set.add(1, 1, cube_chunk(65, {float(i % 100) - 50, float(i / 100) - 50, -500}, 0.2f, unsigned(i)));
    set.prepare(perspective(), {0, 0, 0}, 800, 800, true);
    for (const DrawnChunk& d : set.chunks()) {
        ASSERT_EQ(d.selected.size(), 1u);
        EXPECT_EQ(d.selected[0].count, 65u); // the root
        EXPECT_EQ(d.instances, 64u);
        EXPECT_EQ(d.drawn_points, 64u);
    }
    EXPECT_EQ(set.drawn_points(), 64u * chunks);
    EXPECT_EQ(set.loaded_points(), 65u * chunks);
}

TEST(NativePointSet, AStillViewRefinesWithinTheBudgetAndSkipsUnchangedFrames) {
    PointSet set;
    set.add(3, 9, cube_chunk(20'000, {0, 0, -20}, 5));
    set.add(3, 9, cube_chunk(500, {0, 0, 500}, 1)); // behind the eye
    const Writes first = set.prepare(perspective(), {0, 0, 0}, 800, 600, false);
    // Only chunk 0 needs its node list written. The chunk behind the eye had no selection before
    // and gets none now.
    EXPECT_EQ(first.node_lists, (std::vector<std::size_t>{0}));
    const DrawnChunk& near = set.chunks()[0];
    EXPECT_GT(near.selected.size(), 1u);
    // Every selected node is drawn with all 64 samples, whatever its point count, and the surplus
    // ones are culled as tested above.
    EXPECT_EQ(near.instances, 64u * near.selected.size());
    // A cut through the tree: the selected ranges cover every point once.
    std::uint64_t covered = 0;
    for (const DrawNode& n : near.selected) covered += n.count;
    EXPECT_EQ(covered, 20'000u);
    EXPECT_TRUE(set.chunks()[1].selected.empty());
    EXPECT_EQ(set.chunks()[1].instances, 0u);
    EXPECT_EQ(set.drawn_points(), near.drawn_points);

    // The same matrix, eye, size and moving flag must cause no writes at all.
    EXPECT_TRUE(set.prepare(perspective(), {0, 0, 0}, 800, 600, false).empty());
    // Moving: the shading goes off (every uniform rewritten) and the cut is made again, smaller.
    const Writes moving = set.prepare(perspective(), {0, 0, 0}, 800, 600, true);
    // The style goes out for chunk 1 too, although it is out of view, so its uniform is not stale
    // when it comes back into sight.
    EXPECT_EQ(moving.styles, (std::vector<std::size_t>{0, 1}));
    EXPECT_FALSE(moving.node_lists.empty());
    EXPECT_EQ(set.style().strength_in_effect(), 0.0f);
    // A new chunk forces the next cut even with the same view.
    set.add(4, 10, cube_chunk(100, {0, 0, -10}, 1));
    // The arguments equal those of the moving call before, so only the added chunk can be the
    // reason for a new cut.
    EXPECT_FALSE(set.prepare(perspective(), {0, 0, 0}, 800, 600, true).node_lists.empty());
}

TEST(NativePointSet, DecimationKeepsPointsEvenlyAndAtLeastOnePerChunk) {
    // Models 1 and 2 have 300 points in two chunks and 50 in one. Thinning model 1 must leave the
    // 50 alone.
    const auto make = [] {
        PointSet set;
        set.add(1, 1, cube_chunk(100, {0, 0, -5}, 1, 1));
        set.add(1, 1, cube_chunk(200, {3, 0, -5}, 1, 2));
        set.add(2, 2, cube_chunk(50, {-3, 0, -5}, 1, 3));
        return set;
    };
    struct Case {
        std::uint64_t target;
        std::uint64_t after;
        std::vector<std::size_t> sizes; // points per chunk afterwards
    };
    // The target is shared out in proportion: 150 of 300 halves both chunks to 50 and 100. A
    // target of 0 still leaves one point in each chunk, so the count afterwards is 2, above the
    // target.
    for (const Case& c : {Case{300, 300, {100, 200, 50}}, Case{1000, 300, {100, 200, 50}},
                          Case{150, 150, {50, 100, 50}}, Case{0, 2, {1, 1, 50}}}) {
        PointSet set = make();
        // A copy taken before the thinning, to compare the points and their order afterwards.
        const Chunk before = set.chunks()[1].chunk;
        Writes w;
        const auto [b, a] = set.decimate_model(1, c.target, &w);
        EXPECT_EQ(b, 300u) << c.target;
        EXPECT_EQ(a, c.after) << c.target;
        std::vector<std::size_t> sizes;
        for (const DrawnChunk& d : set.chunks()) sizes.push_back(d.chunk.points.size());
        EXPECT_EQ(sizes, c.sizes) << c.target;
        // A target at or above the present count must be a no-op, with nothing reported for upload
        // and the point order untouched.
        if (c.target >= 300) {
            EXPECT_TRUE(w.rebuilt.empty());
            EXPECT_EQ(set.chunks()[1].chunk.points, before.points);
        } else {
            EXPECT_EQ(w.rebuilt, (std::vector<std::size_t>{0, 1}));
            const DrawnChunk& d = set.chunks()[1];
            // A rebuilt chunk is drawn through all its leaves straight away, without waiting for
            // the next prepare to make a cut.
            EXPECT_EQ(d.drawn_points, d.chunk.points.size());
            EXPECT_EQ(d.instances, 64u * d.leaves.size());
        }
    }
    // Every other point of the 200 at a half target: the kept ones are the even positions.
    PointSet set = make();
    // Copied before the call, as decimation replaces the chunk's points.
    std::vector<Point> order = set.chunks()[1].chunk.points;
    set.decimate_model(1, 150);
    std::set<std::uint32_t> kept_x;
    // The points are recognised by the exact bits of x, not by position, because the rebuilt chunk
    // may hold them in another order. This also shows that kept coordinates are not altered.
    for (const Point& p : set.chunks()[1].chunk.points) kept_x.insert(std::bit_cast<std::uint32_t>(p.x));
    // Counted from zero the survivors are indices 1, 3, 5 and so on, the second of each pair.
    for (std::size_t u = 0; u < order.size(); ++u)
        EXPECT_EQ(kept_x.contains(std::bit_cast<std::uint32_t>(order[u].x)), u % 2 == 1) << u;
}

TEST(NativePointSet, TheStyleUniformMatchesItsGolden) {
    StyleSettings s;
    s.point_size = 2;
    s.mode = 1;
    const std::vector<std::uint8_t> listed{2, 6};
    s.classes = class_mask(std::span<const std::uint8_t>(listed));
    // The whole uniform is compared byte for byte, so a moved field or a changed default of
    // StyleSettings fails here.
    const std::array<std::uint8_t, STYLE_BYTES> golden{
        0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0xc0, 0x3f, 0x00, 0x00,
        0x00, 0x40, 0x66, 0x66, 0x26, 0x3f, 0xec, 0x51, 0x38, 0x3f, 0xcd, 0xcc, 0x4c, 0x3f,
        0x07, 0x00, 0x00, 0x00, 0x44, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3f, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(style_uniform(s, 1.5f, 2.0f, 7), golden);

    // Rewrites carry the whole model's z range; the chunk's own range only at its add.
    PointSet set;
    // The model spans z 1 to 6, so the second chunk's uniform must hold minimum 1 and range 5. Its
    // own points alone would give 4 and 2.
    std::vector<Point> low{{0, 0, 1, 0, 0}, {1, 0, 2, 0, 0}};
    std::vector<Point> high{{0, 0, 4, 0, 0}, {1, 0, 6, 0, 0}};
    set.add(5, 7, *Chunk::build(low));
    set.add(5, 7, *Chunk::build(high));
    const auto u = set.uniform_of(1);
    float z_min = 0, z_range = 0;
    // The minimum is read at byte 8 and the range at byte 12. memcpy avoids reading a float
    // through a byte pointer, which would break the aliasing rules.
    std::memcpy(&z_min, u.data() + 8, 4);
    std::memcpy(&z_range, u.data() + 12, 4);
    EXPECT_EQ(z_min, 1.0f);
    EXPECT_EQ(z_range, 5.0f);
}

} // namespace
} // namespace quovix::native_points
