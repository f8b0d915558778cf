/*
 * Checks the box tree's queries and ray casts on small hand-made layouts, then compares queries
 * with a brute-force scan. The cases pin down which boxes are found and also the order they come
 * back in, the closed treatment of touching faces, and the handling of NaN. The local query helper
 * returns hits unsorted so that order can be asserted.
 */
#include <tessik/clash/bvh.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tessik::clash {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Aabb unit_box(double x, double y = 0, double z = 0) {
    return {{x, y, z}, {x + 1, y + 1, z + 1}};
}

std::vector<std::uint32_t> query(const Bvh& t, const Aabb& q) {
    std::vector<std::uint32_t> out;
    t.query(q, out);
    return out;
}

TEST(ClashBoxTree, EmptyTreeFindsNothing) {
    const Bvh t = Bvh::build({});
    EXPECT_EQ(t.root(), nullptr);
    EXPECT_TRUE(query(t, {{-1e9, -1e9, -1e9}, {1e9, 1e9, 1e9}}).empty());
    std::vector<std::uint32_t> hits;
    t.raycast({0, 0, 0}, {1, 0, 0}, hits);
    EXPECT_TRUE(hits.empty());
}

// Boxes are closed, so a shared face counts as overlap, and no tolerance is added: a gap of 1e-7
// is already a miss.
TEST(ClashBoxTree, OneItemTouchedOnAFaceIsReported) {
    const Bvh t = Bvh::build({{7, unit_box(0)}});
    ASSERT_NE(t.root(), nullptr);
    EXPECT_EQ(t.root()->items.size(), 1u);
    EXPECT_EQ(query(t, unit_box(1)), (std::vector<std::uint32_t>{7}));  // shares x = 1
    EXPECT_EQ(query(t, unit_box(-1)), (std::vector<std::uint32_t>{7})); // shares x = 0
    EXPECT_TRUE(query(t, unit_box(1.0000001)).empty());
}

TEST(ClashBoxTree, IdenticalBoxesKeepInputOrder) {
    std::vector<std::pair<std::uint32_t, Aabb>> items;
    // The ids are deliberately out of order, so a tree that sorted ties by id would fail.
    for (std::uint32_t id : {5u, 3u, 9u, 1u, 4u}) items.emplace_back(id, unit_box(2, 2, 2));
    const Bvh t = Bvh::build(items);
    EXPECT_EQ(query(t, unit_box(2, 2, 2)), (std::vector<std::uint32_t>{5, 3, 9, 1, 4}));
}

TEST(ClashBoxTree, TreeOrderFollowsTheSplitAxis) {
    // Spread along y, listed out of order: tree order is ascending y centre.
    const Bvh t = Bvh::build(
        {{0, unit_box(0, 30)}, {1, unit_box(0, 10)}, {2, unit_box(0, 20)}, {3, unit_box(0, 0)}});
    // The query covers all four boxes, so the order is what is tested. The y centres are 30.5,
    // 10.5, 20.5 and 0.5 for ids 0 to 3.
    EXPECT_EQ(query(t, {{0, -5, 0}, {1, 50, 1}}), (std::vector<std::uint32_t>{3, 1, 2, 0}));
}

TEST(ClashBoxTree, BoxWithNaNIsNeverReported) {
    Aabb bad = unit_box(0);
    // One NaN coordinate is enough to hide the whole box, even from a query spanning everything.
    // The other two boxes must still be found beside it.
    bad.max[1] = kNaN;
    const Bvh t = Bvh::build({{0, bad}, {1, unit_box(0)}, {2, unit_box(0.5)}});
    const Aabb all{{-1e9, -1e9, -1e9}, {1e9, 1e9, 1e9}};
    EXPECT_EQ(query(t, all), (std::vector<std::uint32_t>{1, 2}));
    EXPECT_TRUE(query(Bvh::build({{0, bad}}), all).empty());
    // The rule holds for the query side too: a NaN in its bounds matches nothing.
    Aabb nan_query = all;
    nan_query.min[2] = kNaN;
    EXPECT_TRUE(query(t, nan_query).empty());
}

TEST(ClashBoxTree, RayCases) {
    struct Case {
        const char* name;
        Vec3 o, d;
        bool hit;
    };
    // Rays start at their origin and run one way, so a box behind is a miss. Rays lying exactly in
    // a face plane hit, and one 1e-6 outside it does not.
    const Case cases[] = {
        {"along x on the face plane y = 0", {-5, 0, 0.5}, {1, 0, 0}, true},
        {"along x on the face plane y = 1", {-5, 1, 0.5}, {1, 0, 0}, true},
        {"along x just off the face plane", {-5, 1.000001, 0.5}, {1, 0, 0}, false},
        {"from inside, any direction", {0.5, 0.5, 0.5}, {-0.3, 0.2, 0.9}, true},
        {"from inside along an axis", {0.5, 0.5, 0.5}, {0, 0, -1}, true},
        {"box behind the origin", {3, 0.5, 0.5}, {1, 0, 0}, false},
        {"box ahead of the origin", {3, 0.5, 0.5}, {-1, 0, 0}, true},
        {"oblique miss", {-2, -2, 5}, {1, 1, 0}, false},
    };
    const Bvh t = Bvh::build({{4, unit_box(0)}});
    for (const auto& c : cases) {
        std::vector<std::uint32_t> hits;
        t.raycast(c.o, c.d, hits);
        EXPECT_EQ(!hits.empty(), c.hit) << c.name;
        // The standalone box test must agree with the tree on every case.
        EXPECT_EQ(ray_hits_box(unit_box(0), c.o, c.d), c.hit) << c.name;
    }
}

TEST(ClashBoxTree, QueryFindsExactlyTheOverlappingBoxes) {
    // A grid of boxes against a brute-force scan, in a deterministic pseudo-random layout.
    std::vector<std::pair<std::uint32_t, Aabb>> items;
    std::uint32_t s = 12345;
    auto rnd = [&] {
        // Unsigned arithmetic wraps by definition, and braced lists evaluate left to right, so the
        // layout is the same on every run.
        s = s * 1664525u + 1013904223u;
        // The upper 24 bits divided by 2^24 give a value from 0 up to but not including 1.
        return double(s >> 8) / double(1u << 24);
    };
    for (std::uint32_t i = 0; i < 300; ++i) {
        const Vec3 lo{rnd() * 50, rnd() * 50, rnd() * 50};
        items.emplace_back(i, Aabb{lo, {lo[0] + rnd() * 4, lo[1] + rnd() * 4, lo[2] + rnd() * 4}});
    }
    const Bvh t = Bvh::build(items);
    for (int q = 0; q < 50; ++q) {
        const Vec3 lo{rnd() * 50, rnd() * 50, rnd() * 50};
        const Aabb box{lo, {lo[0] + 6, lo[1] + 6, lo[2] + 6}};
        auto got = query(t, box);
        // Hits come in tree order, while want is built in ascending id order, so got is sorted
        // before comparing.
        std::sort(got.begin(), got.end());
        std::vector<std::uint32_t> want;
        for (const auto& [id, b] : items)
            if (aabb_overlaps(b, box)) want.push_back(id);
        EXPECT_EQ(got, want);
    }
}

} // namespace
} // namespace tessik::clash
