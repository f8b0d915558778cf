// Point chunks and their node trees: the record layouts, the median splits, the checks on a
// replayed tree, picking a point under the cursor and a node's on-screen size.
#include "viewer/native_points/chunk.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace quovix::native_points {
namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

// Eye at the origin looking down -z, 90 degrees, depth 0 at `near` and 1 at `far`.
Mat4 perspective(float near_plane = 0.1f, float far_plane = 100.0f) {
    Mat4 m{};
    m[0] = 1;
    m[5] = 1;
    m[10] = far_plane / (near_plane - far_plane);
    m[11] = -1;
    m[14] = near_plane * far_plane / (near_plane - far_plane);
    return m;
}

std::vector<Point> random_points(std::size_t n, unsigned seed, Vec3 scale = {10, 5, 2}) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1, 1);
    std::vector<Point> points(n);
    for (std::size_t i = 0; i < n; ++i)
        points[i] = {u(rng) * scale[0], u(rng) * scale[1], u(rng) * scale[2],
                     static_cast<std::uint32_t>(i), 0};
    return points;
}

float axis_value(const Point& p, int a) { return a == 0 ? p.x : a == 1 ? p.y : p.z; }

// The shape every built tree must have: pre-order with the left child next, ranges split in
// two and concatenated, leaves of at most 64 points, tight bounds, and the split axis ordered.
void expect_valid_tree(const Chunk& c) {
    ASSERT_FALSE(c.nodes.empty());
    EXPECT_EQ(c.nodes[0].start, 0u);
    EXPECT_EQ(c.nodes[0].end, c.points.size());
    EXPECT_EQ(c.min, c.nodes[0].min);
    EXPECT_EQ(c.max, c.nodes[0].max);
    for (std::size_t i = 0; i < c.nodes.size(); ++i) {
        const Node& n = c.nodes[i];
        Vec3 lo{INF, INF, INF}, hi{-INF, -INF, -INF};
        for (std::uint64_t p = n.start; p < n.end; ++p)
            for (int a = 0; a < 3; ++a) {
                lo[a] = std::min(lo[a], axis_value(c.points[p], a));
                hi[a] = std::max(hi[a], axis_value(c.points[p], a));
            }
        EXPECT_EQ(n.min, lo) << "node " << i;
        EXPECT_EQ(n.max, hi) << "node " << i;
        if (n.leaf()) {
            EXPECT_LE(n.count(), LEAF_POINTS);
            continue;
        }
        ASSERT_GT(n.count(), LEAF_POINTS);
        ASSERT_LT(n.right, c.nodes.size());
        const Node& l = c.nodes[i + 1];
        const Node& r = c.nodes[n.right];
        EXPECT_EQ(l.start, n.start);
        EXPECT_EQ(l.end, r.start);
        EXPECT_EQ(r.end, n.end);
        EXPECT_EQ(l.count(), n.count() / 2);
        const Vec3 d{n.max[0] - n.min[0], n.max[1] - n.min[1], n.max[2] - n.min[2]};
        const int axis = d[0] >= d[1] && d[0] >= d[2] ? 0 : d[1] >= d[2] ? 1 : 2;
        EXPECT_LE(l.max[axis], r.min[axis]) << "node " << i;
    }
}

TEST(NativePointRecords, LayoutIsTheFileAndBufferLayout) {
    const Point p{1.5f, -2.0f, 3.25f, pack_colour(10, 20, 30, 40), pack_attributes(7, 0xBEEF, 200)};
    std::array<std::uint8_t, 20> bytes{};
    std::memcpy(bytes.data(), &p, 20);
    float x = 0;
    std::memcpy(&x, bytes.data(), 4);
    EXPECT_EQ(x, 1.5f);
    EXPECT_EQ((std::array<std::uint8_t, 8>{bytes[12], bytes[13], bytes[14], bytes[15], bytes[16],
                                          bytes[17], bytes[18], bytes[19]}),
              (std::array<std::uint8_t, 8>{10, 20, 30, 40, 7, 0xEF, 0xBE, 200}));
    EXPECT_EQ(classification(p), 7);
    EXPECT_EQ(intensity(p), 0xBEEF);
    EXPECT_EQ(deviation(p), 200);

    const DiskNode n{{1, 2, 3}, {4, 5, 6}, 7, 8, 9};
    std::array<std::uint8_t, 36> nb{};
    std::memcpy(nb.data(), &n, 36);
    std::uint32_t end = 0;
    float max_x = 0;
    std::memcpy(&end, nb.data() + 28, 4);
    std::memcpy(&max_x, nb.data() + 12, 4);
    EXPECT_EQ(end, 8u);
    EXPECT_EQ(max_x, 4.0f);
}

TEST(NativePointChunk, LeafSizesFollowTheMedianSplit) {
    struct Case {
        std::size_t points;
        std::vector<std::uint64_t> leaves; // leaf sizes in tree order
    };
    const std::vector<Case> cases{
        {1, {1}}, {64, {64}}, {65, {32, 33}}, {129, {64, 32, 33}}, {256, {64, 64, 64, 64}}};
    for (const Case& c : cases) {
        const auto chunk = Chunk::build(random_points(c.points, 7));
        ASSERT_TRUE(chunk) << c.points;
        std::vector<std::uint64_t> leaves;
        for (const Node& n : chunk->nodes)
            if (n.leaf()) leaves.push_back(n.count());
        EXPECT_EQ(leaves, c.leaves) << c.points;
        expect_valid_tree(*chunk);
    }
    EXPECT_FALSE(Chunk::build({}));
}

TEST(NativePointChunk, LargeChunkKeepsEveryPointUnderAValidTree) {
    std::vector<Point> points = random_points(10'000, 3);
    const auto chunk = Chunk::build(points);
    ASSERT_TRUE(chunk);
    expect_valid_tree(*chunk);
    // The same points, only reordered (the colour field carries each point's original index).
    std::vector<std::uint32_t> seen;
    for (const Point& p : chunk->points) {
        seen.push_back(p.colour);
        EXPECT_EQ(p, points[p.colour]);
    }
    std::ranges::sort(seen);
    for (std::uint32_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], i);
}

TEST(NativePointChunk, FlatCloudsSplitAlongTheirLongerSide) {
    struct Case {
        float width, depth; // extents along x and y, z constant
        int axis;           // the root's split axis
    };
    for (const Case& c : {Case{10, 4, 0}, Case{4, 10, 1}, Case{6, 6, 0}}) {
        std::vector<Point> points;
        for (int i = 0; i < 10; ++i)
            for (int j = 0; j < 10; ++j)
                points.push_back({c.width * float(i) / 9, c.depth * float(j) / 9, 2.0f, 0, 0});
        const auto chunk = Chunk::build(points);
        ASSERT_TRUE(chunk);
        expect_valid_tree(*chunk);
        const Node& left = chunk->nodes[1];
        const Node& right = chunk->nodes[chunk->nodes[0].right];
        const int other = 1 - c.axis;
        EXPECT_LE(left.max[c.axis], right.min[c.axis]) << c.width << "x" << c.depth;
        // The other side is not cut: both halves span it whole.
        EXPECT_EQ(left.max[other] - left.min[other], c.axis == 0 ? c.depth : c.width);
        EXPECT_EQ(left.min[2], 2.0f);
        EXPECT_EQ(left.max[2], 2.0f);
    }
}

TEST(NativePointChunk, CoincidentPointsStillHalveToLeaves) {
    const auto chunk = Chunk::build(std::vector<Point>(1000, Point{1, 1, 1, 0, 0}));
    ASSERT_TRUE(chunk);
    expect_valid_tree(*chunk);
    std::size_t leaves = 0;
    for (const Node& n : chunk->nodes) leaves += n.leaf();
    EXPECT_EQ(leaves, 16u); // 1000 -> 500 -> 250 -> 125 -> 62/63
}

TEST(NativePointChunk, SplitsOrderSignedZerosByTotalOrder) {
    // 33 points at -0 and 32 at +0: -0 sorts first, so the left 32 are all -0.
    std::vector<Point> points;
    for (int i = 0; i < 65; ++i) points.push_back({i % 2 ? -0.0f : 0.0f, 1, 1, 0, 0});
    points.push_back({-0.0f, 1, 1, 0, 0});
    points.erase(points.begin()); // 33 of -0, 32 of +0, mixed
    ASSERT_EQ(points.size(), 65u);
    const auto chunk = Chunk::build(points);
    ASSERT_TRUE(chunk);
    ASSERT_EQ(chunk->nodes[1].count(), 32u);
    for (std::size_t i = 0; i < 32; ++i) EXPECT_TRUE(std::signbit(chunk->points[i].x)) << i;
}

TEST(NativePointChunk, CachedTreesAreCheckedValueByValue) {
    const auto built = Chunk::build(random_points(65, 11)); // root, leaves at 1 and 2
    ASSERT_TRUE(built);
    ASSERT_EQ(built->nodes.size(), 3u);
    ASSERT_EQ(built->nodes[0].right, 2u);
    const std::vector<DiskNode> good = built->export_nodes();

    const auto round = Chunk::from_cached(built->points, good);
    ASSERT_TRUE(round);
    EXPECT_EQ(round->nodes, built->nodes);
    EXPECT_EQ(round->points, built->points);
    EXPECT_EQ(round->min, built->min);
    EXPECT_EQ(round->max, built->max);

    struct Case {
        const char* name;
        std::function<void(std::vector<Point>&, std::vector<DiskNode>&)> spoil;
    };
    const std::vector<Case> cases{
        {"right = i + 1", [](auto&, auto& n) { n[0].right = 1; }},
        {"right = count", [](auto&, auto& n) { n[0].right = 3; }},
        {"right before the node", [](auto&, auto& n) { n[1].right = 1; }},
        {"range past the points", [](auto&, auto& n) { n[2].end = 66; }},
        {"start after end", [](auto&, auto& n) { n[1].start = n[1].end + 1; }},
        {"NaN bound", [](auto&, auto& n) { n[2].max[1] = NaN; }},
        {"infinite bound", [](auto&, auto& n) { n[0].min[0] = -INF; }},
        {"NaN coordinate", [](auto& p, auto&) { p[40].z = NaN; }},
        {"infinite coordinate", [](auto& p, auto&) { p[0].x = INF; }},
        {"no nodes", [](auto&, auto& n) { n.clear(); }},
        {"no points", [](auto& p, auto& n) { p.clear(); for (auto& d : n) d.start = d.end = 0; }},
    };
    for (const Case& c : cases) {
        std::vector<Point> points = built->points;
        std::vector<DiskNode> nodes = good;
        c.spoil(points, nodes);
        EXPECT_FALSE(Chunk::from_cached(points, nodes)) << c.name;
    }
    // A leaf that still points right is accepted as long as the index lies ahead of it.
    std::vector<DiskNode> odd = good;
    odd[0].right = 2;
    EXPECT_TRUE(Chunk::from_cached(built->points, odd));
}

TEST(NativePointChunk, ShiftMovesPointsNodesAndBounds) {
    auto chunk = Chunk::build(random_points(100, 5));
    ASSERT_TRUE(chunk);
    const Chunk before = *chunk;
    chunk->shift({1, -2, 0.5f});
    EXPECT_EQ(chunk->points[10].x, before.points[10].x + 1);
    EXPECT_EQ(chunk->nodes[1].min[1], before.nodes[1].min[1] - 2);
    EXPECT_EQ(chunk->max[2], before.max[2] + 0.5f);
}

// A line of points along the view axis, half of them behind the eye, and scattered points
// beside it, so that the tree has inner nodes reaching behind the camera.
std::vector<Point> line_through_the_eye() {
    std::vector<Point> points;
    for (int i = 1; i <= 40; ++i) {
        points.push_back({0, 0, float(i) * 0.5f, pack_colour(255, 0, 0), 0});  // behind
        points.push_back({0, 0, -float(i) * 0.5f - 1.0f, pack_colour(0, 255, 0), 0});
    }
    for (int i = 0; i < 100; ++i)
        points.push_back({float(i % 10) + 20, float(i / 10) + 20, -float(i) - 1, 0, 0});
    return points;
}

TEST(NativePointChunk, HitFindsThePointInFrontOfACameraInsideTheChunk) {
    const auto chunk = Chunk::build(line_through_the_eye());
    ASSERT_TRUE(chunk);
    ASSERT_GT(chunk->nodes.size(), 1u);
    const Viewport view{10, 20, 200, 100};
    // The view axis lands at the middle of the viewport.
    const auto hit = chunk->hit(perspective(), {110, 70}, view, 2.0f);
    ASSERT_TRUE(hit);
    EXPECT_EQ(*hit, (Vec3{0, 0, -1.5f}));
    // Off every point: nothing.
    EXPECT_FALSE(chunk->hit(perspective(), {15, 25}, view, 2.0f));
    // The filter sees the points: rejecting the nearest leaves the next one.
    const auto next = chunk->hit(perspective(), {110, 70}, view, 2.0f,
                                 [](const Point& p) { return p.z < -1.6f; });
    ASSERT_TRUE(next);
    EXPECT_EQ(*next, (Vec3{0, 0, -2.0f}));
}

TEST(NativePointChunk, HitOnEqualDepthsKeepsTheFirstPointFound) {
    std::vector<Point> points = random_points(300, 9, {5, 5, 1});
    for (Point& p : points) p.z -= 50; // far behind the tied pair
    points.push_back({-0.01f, 0, -5, 1, 0});
    points.push_back({0.01f, 0, -5, 2, 0});
    const auto chunk = Chunk::build(points);
    ASSERT_TRUE(chunk);
    std::size_t first = chunk->points.size();
    for (std::size_t i = 0; i < chunk->points.size(); ++i)
        if (chunk->points[i].z == -5) {
            first = i;
            break;
        }
    ASSERT_LT(first, chunk->points.size());
    const auto hit = chunk->hit(perspective(), {50, 50}, {0, 0, 100, 100}, 3.0f);
    ASSERT_TRUE(hit);
    EXPECT_EQ((*hit)[0], chunk->points[first].x);
    // A radius too small for either: nothing.
    EXPECT_FALSE(chunk->hit(perspective(), {50, 50}, {0, 0, 100, 100}, 0.01f));
}

Node box(Vec3 min, Vec3 max) { return Node{0, 1, 0, min, max}; }

TEST(NativePointChunk, ProjectedExtentTellsVisibilityAndSize) {
    const Mat4 vp = perspective();
    struct Case {
        const char* name;
        Node node;
        std::optional<float> extent; // nullopt: not visible
    };
    const std::vector<Case> cases{
        {"eye inside", box({-1, -1, -1}, {1, 1, 1}), INF},
        {"beyond the far plane", box({-1, -1, -200}, {1, 1, -150}), std::nullopt},
        {"behind the eye", box({-1, -1, 5}, {1, 1, 8}), std::nullopt},
        // At depth 10 the left edge is x = -10; a point of 4 px in 100 px widens it by 0.4.
        {"outside the left edge within a point", box({-10.3f, -1, -10}, {-10.2f, 1, -10}), 10.0f},
        {"outside the left edge beyond a point", box({-11.5f, -1, -10}, {-11, 1, -10}),
         std::nullopt},
        {"in view", box({-1, -1, -10}, {1, 1, -10}), 10.0f},
        {"clamped to the viewport", box({-30, -1, -10}, {30, 1, -10}), 100.0f},
    };
    for (const Case& c : cases) {
        const auto got = projected_extent(c.node, vp, 100, 100, 4);
        ASSERT_EQ(got.has_value(), c.extent.has_value()) << c.name;
        if (!got) continue;
        if (std::isinf(*c.extent))
            EXPECT_TRUE(std::isinf(*got)) << c.name;
        else
            EXPECT_NEAR(*got, *c.extent, 1e-3f) << c.name;
    }
}

} // namespace
} // namespace quovix::native_points
