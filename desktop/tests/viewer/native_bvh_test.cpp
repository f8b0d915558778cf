// The triangle hierarchy: its shape for small inputs, the split rule, its invariants, the
// ray/triangle test and the two walks.
#include "viewer/native_bvh/native_bvh.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>
#include <random>
#include <set>

namespace {

using quovix::native_bvh::Node;
using quovix::native_bvh::Ray;
using quovix::native_bvh::ray_triangle;
using quovix::native_bvh::TriangleBvh;
using quovix::native_bvh::Vec3f;

// Serves both as "no hit yet" for the nearest distance and, with its negative, as the corners of
// an unbounded or an inverted box.
constexpr float INF = std::numeric_limits<float>::infinity();

// Degenerate "triangles" at integer points: their centroid is the point itself.
struct Points {
    // Holds one entry per point, so position i is also triangle i when the value comes from at().
    std::vector<Vec3f> positions;
    std::vector<std::uint32_t> indices;
};
// Triangle numbers follow the order of the list: at({{4, 0, 0}, {0, 0, 0}}) gives the indices 0 0
// 0 1 1 1, with triangle 0 at x = 4. The expected leaf contents below are these list positions.
Points at(std::initializer_list<Vec3f> points) {
    Points p;
    for (const Vec3f& c : points) {
        const auto i = static_cast<std::uint32_t>(p.positions.size());
        p.positions.push_back(c);
        p.indices.insert(p.indices.end(), {i, i, i});
    }
    return p;
}

// Reads the slice [first, first + count) of the order array. It makes sense for a leaf only: an
// interior node has count 0 and uses first for the index of its right child. Callers sort the
// result unless the order inside the leaf is itself under test.
std::vector<std::uint32_t> leaf_items(const TriangleBvh& bvh, std::uint32_t node) {
    const Node& n = bvh.nodes[node];
    return {bvh.order.begin() + n.first, bvh.order.begin() + n.first + n.count};
}

// Counts the nodes on the longest path, so a lone leaf has depth 1 and a root over two leaves has
// depth 2. The left child directly follows its parent and the right one is at first. The hierarchy
// must not be empty, because node 0 is read at once.
std::size_t depth(const TriangleBvh& bvh, std::uint32_t node = 0) {
    const Node& n = bvh.nodes[node];
    if (n.count > 0) return 1;
    return 1 + std::max(depth(bvh, node + 1), depth(bvh, n.first));
}

// Counts the items handed to the callback. The walk reports a leaf's whole contents once the
// leaf's box overlaps, so this can exceed the number of triangles that really touch the query box.
std::size_t visited_by_box(const TriangleBvh& bvh, const Vec3f& min, const Vec3f& max) {
    std::size_t count = 0;
    quovix::native_bvh::traverse_box(bvh, min, max, [&](std::uint32_t) { ++count; });
    return count;
}

TEST(NativeBvh, FewerThanThreeIndicesGiveTheEmptyHierarchyThatFindsNothing) {
    const std::vector<Vec3f> positions{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    for (const std::size_t count : {0u, 1u, 2u}) {
        // Parentheses are needed here: they make count zeros, while braces would make a list of
        // the two values count and 0.
        const std::vector<std::uint32_t> indices(count, 0);
        const TriangleBvh bvh = TriangleBvh::build(positions, indices);
        EXPECT_TRUE(bvh.nodes.empty()) << count;
        EXPECT_TRUE(bvh.order.empty()) << count;
        float best = INF;
        std::size_t items = 0;
        // This ray would hit the triangle spanned by the three positions at t = 1, so zero items
        // shows that there was nothing to walk.
        quovix::native_bvh::traverse_ray(bvh, Ray::make({0.2f, 0.2f, 1}, {0, 0, -1}), best,
                                         [&](std::uint32_t) { ++items; });
        // The query box is unbounded and would overlap a node anywhere. A sum of zero therefore
        // covers both walks at once.
        EXPECT_EQ(items + visited_by_box(bvh, {-INF, -INF, -INF}, {INF, INF, INF}), 0u);
    }
    EXPECT_TRUE(TriangleBvh::boxes({}).empty());
}

TEST(NativeBvh, OneTriangleIsOneLeafOverItsBox) {
    const std::vector<Vec3f> positions{{1, 5, -2}, {3, 0, 0}, {-1, 2, 4}};
    const TriangleBvh bvh = TriangleBvh::build(positions, std::vector<std::uint32_t>{0, 1, 2});
    ASSERT_EQ(bvh.nodes.size(), 1u);
    // The corners are taken per axis and need not be a vertex: the minimum has x from the third
    // vertex, y from the second and z from the first.
    EXPECT_EQ(bvh.nodes[0].min, (Vec3f{-1, 0, -2}));
    EXPECT_EQ(bvh.nodes[0].max, (Vec3f{3, 5, 4}));
    EXPECT_EQ(bvh.nodes[0].first, 0u);
    EXPECT_EQ(bvh.nodes[0].count, 1u);
    EXPECT_EQ(bvh.order, (std::vector<std::uint32_t>{0}));
}

TEST(NativeBvh, FourTrianglesAreOneLeafAndFiveSplitIntoTwoAndThree) {
    const Points four = at({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}});
    const TriangleBvh leaf = TriangleBvh::build(four.positions, four.indices);
    // Four items still fit in one leaf; the fifth is what forces a split.
    ASSERT_EQ(leaf.nodes.size(), 1u);
    EXPECT_EQ(leaf.nodes[0].count, 4u);

    // The points are listed out of x order, so a split that merely kept the input order would put
    // triangles 0 and 1 on the left and fail below.
    const Points five = at({{4, 0, 0}, {0, 0, 0}, {3, 0, 0}, {1, 0, 0}, {2, 0, 0}});
    const TriangleBvh bvh = TriangleBvh::build(five.positions, five.indices);
    ASSERT_EQ(bvh.nodes.size(), 3u);
    // The root is interior (count 0), so its first is a node index, that of the right child. In
    // node 2 below, the same value 2 is an offset into the order array, just after the two items
    // of the left leaf.
    EXPECT_EQ(bvh.nodes[0].first, 2u);
    EXPECT_EQ(bvh.nodes[0].count, 0u);
    EXPECT_EQ(bvh.nodes[1].first, 0u);
    EXPECT_EQ(bvh.nodes[1].count, 2u);
    EXPECT_EQ(bvh.nodes[2].first, 2u);
    EXPECT_EQ(bvh.nodes[2].count, 3u);
    // The median on x: the two smallest centroids go left.
    auto left = leaf_items(bvh, 1);
    // The split fixes which triangles go left, not how they are arranged inside the leaf.
    std::ranges::sort(left);
    // Triangles 1 and 3 are the points at x = 0 and x = 1.
    EXPECT_EQ(left, (std::vector<std::uint32_t>{1, 3}));
    EXPECT_EQ(bvh.nodes[1].max[0], 1.0f);
    EXPECT_EQ(bvh.nodes[2].min[0], 2.0f);
}

TEST(NativeBvh, SevenIndicesBuildTwoTrianglesAndIgnoreTheSeventh) {
    const std::vector<Vec3f> positions{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {9, 9, 9}};
    // Seven indices divided by three give two whole triangles, both on the same three vertices.
    // The leftover index 3 points at (9, 9, 9), which would show in the box if it were used.
    const TriangleBvh bvh =
        TriangleBvh::build(positions, std::vector<std::uint32_t>{0, 1, 2, 2, 1, 0, 3});
    EXPECT_EQ(bvh.order, (std::vector<std::uint32_t>{0, 1}));
    ASSERT_EQ(bvh.nodes.size(), 1u);
    EXPECT_EQ(bvh.nodes[0].count, 2u);
    EXPECT_EQ(bvh.nodes[0].max, (Vec3f{1, 1, 0})); // the seventh index's vertex is not in it
}

TEST(NativeBvh, CoincidentCentroidsSplitInInputOrderAndStayBalanced) {
    Points same;
    for (int i = 0; i < 9; ++i) {
        same.positions.push_back({2, 2, 2});
        // All nine triangles use vertex 0. Their centroids are equal, so no axis can tell them
        // apart and only the tie rule decides the order.
        same.indices.insert(same.indices.end(), {0, 0, 0});
    }
    const TriangleBvh bvh = TriangleBvh::build(same.positions, same.indices);
    std::vector<std::uint32_t> identity(9);
    std::iota(identity.begin(), identity.end(), 0u);
    EXPECT_EQ(bvh.order, identity);
    // 9 -> 4 + 5 -> 4 | 2 + 3.
    ASSERT_EQ(bvh.nodes.size(), 5u);
    // Nodes are stored parent, left subtree, right subtree. Node 1 is the left leaf with items 0
    // to 3, node 2 is the interior node over the other five, and nodes 3 and 4 are its leaves.
    EXPECT_EQ(bvh.nodes[1].count, 4u);
    EXPECT_EQ(bvh.nodes[3].count, 2u);
    EXPECT_EQ(bvh.nodes[4].count, 3u);
    // The order is compared unsorted on purpose, since keeping the input order among ties is the
    // rule under test.
    EXPECT_EQ(leaf_items(bvh, 4), (std::vector<std::uint32_t>{6, 7, 8}));
}

TEST(NativeBvh, TiesOfTheCentroidExtentsGoToXThenY) {
    struct Case {
        const char* name;
        Points points;
        // The triangles expected in the left leaf, in ascending order to match the sorted result.
        std::vector<std::uint32_t> left;
    };
    // The points are arranged so that a wrong axis gives another left pair. In the first case y
    // would pick {3, 4}; in the second z would pick {3, 4}; in the third y would pick {0, 3}.
    const std::vector<Case> cases{
        // Extents x 4, y 4, z 0: x.
        {"x = y > z", at({{0, 4, 0}, {1, 3, 0}, {2, 2, 0}, {3, 1, 0}, {4, 0, 0}}), {0, 1}},
        // Extents x 1, y 4, z 4: y.
        {"y = z > x", at({{0, 0, 4}, {1, 1, 3}, {0, 2, 2}, {1, 3, 1}, {0, 4, 0}}), {0, 1}},
        // Extents x 1, y 2, z 4: z.
        {"z > y > x", at({{0, 0, 4}, {1, 1, 3}, {0, 2, 2}, {1, 0, 1}, {0, 1, 0}}), {3, 4}},
    };
    for (const Case& c : cases) {
        const TriangleBvh bvh = TriangleBvh::build(c.points.positions, c.points.indices);
        // Five triangles split into 2 + 3, so node 1 is the left leaf in each case.
        auto left = leaf_items(bvh, 1);
        std::ranges::sort(left);
        EXPECT_EQ(left, c.left) << c.name;
    }
}

TEST(NativeBvh, RandomHierarchiesKeepTheirInvariantsAndDepthBound) {
    // A fixed seed repeats the same sequence on each run, which keeps a failure reproducible.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> coord(-50.0f, 50.0f);
    // The sizes include a single leaf, the smallest split, a power of two and one more than a
    // power of two, where the depth bound steps up.
    for (const std::size_t n : {1u, 5u, 17u, 64u, 1000u, 4097u}) {
        std::vector<Vec3f> positions;
        std::vector<std::uint32_t> indices;
        for (std::size_t t = 0; t < n; ++t) {
            for (int k = 0; k < 3; ++k) {
                indices.push_back(static_cast<std::uint32_t>(positions.size()));
                positions.push_back({coord(rng), coord(rng), coord(rng)});
            }
        }
        const TriangleBvh bvh = TriangleBvh::build(positions, indices);
        auto sorted = bvh.order;
        std::ranges::sort(sorted);
        // Sorted, the order must read 0, 1, 2 and so on: a lost triangle leaves a gap and a
        // duplicate repeats a number.
        for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(sorted[i], i) << n;
        std::size_t in_leaves = 0;
        for (std::uint32_t i = 0; i < bvh.nodes.size(); ++i) {
            const Node& node = bvh.nodes[i];
            if (node.count == 0) continue;
            EXPECT_LE(node.count, 4u);
            in_leaves += node.count;
            for (const std::uint32_t t : leaf_items(bvh, i))
                for (int k = 0; k < 3; ++k)
                    for (int a = 0; a < 3; ++a) {
                        // Triangle t owns the index slots 3t to 3t + 2, so this holds each of its
                        // vertices, not just its centroid, inside the leaf's box.
                        EXPECT_LE(node.min[a], positions[indices[3 * t + k]][a]);
                        EXPECT_GE(node.max[a], positions[indices[3 * t + k]][a]);
                    }
        }
        // Together with the check of the order, the sum shows that the leaves neither overlap in
        // count nor leave items out.
        EXPECT_EQ(in_leaves, n);
        // Every interior node encloses both children.
        for (std::uint32_t i = 0; i < bvh.nodes.size(); ++i) {
            const Node& node = bvh.nodes[i];
            if (node.count > 0) continue;
            for (const std::uint32_t child : {i + 1, node.first})
                for (int a = 0; a < 3; ++a) {
                    EXPECT_LE(node.min[a], bvh.nodes[child].min[a]);
                    EXPECT_GE(node.max[a], bvh.nodes[child].max[a]);
                }
        }
        // Halving n items takes at most ceil(log2 n) splits to reach single ones, plus one for the
        // leaf level. For 1000 the bound is 10 + 1 = 11, for 4097 it is 13 + 1 = 14. Leaves of up
        // to four items usually end the path sooner.
        const auto bound = static_cast<std::size_t>(std::ceil(std::log2(double(n)))) + 1;
        EXPECT_LE(depth(bvh), bound) << n;
    }
}

TEST(NativeBvh, BoxesBuildTheSameKindOfHierarchy) {
    std::vector<std::pair<Vec3f, Vec3f>> boxes;
    // Box i covers x from i to i + 0.5, leaving a gap before the next, so the last one ends at
    // 5.5.
    for (int i = 0; i < 6; ++i) boxes.push_back({{float(i), 0, 0}, {float(i) + 0.5f, 1, 1}});
    const TriangleBvh bvh = TriangleBvh::boxes(boxes);
    ASSERT_EQ(bvh.nodes.size(), 3u); // 6 -> 3 + 3
    EXPECT_EQ(bvh.nodes[0].min, (Vec3f{0, 0, 0}));
    EXPECT_EQ(bvh.nodes[0].max, (Vec3f{5.5f, 1, 1}));
    auto left = leaf_items(bvh, 1);
    std::ranges::sort(left);
    EXPECT_EQ(left, (std::vector<std::uint32_t>{0, 1, 2}));
    // Only box 5 reaches x = 5.2, but its leaf holds boxes 3, 4 and 5 and is reported whole. The
    // left leaf ends at x = 2.5.
    EXPECT_EQ(visited_by_box(bvh, {5.2f, 0, 0}, {9, 1, 1}), 3u); // the right leaf only
}

TEST(NativeBvh, RayTriangleHitsEdgesAndBothFacesButNotThePlaneOrItsOwnStart) {
    const Vec3f c0{0, 0, 0}, c1{1, 0, 0}, c2{0, 1, 0};
    struct Case {
        const char* name;
        Vec3f origin;
        Vec3f direction;
        // Empty means that no hit is expected.
        std::optional<float> t;
    };
    // The distance t counts lengths of the direction vector: from z = 4 with direction (0, 0, -2)
    // the plane z = 0 is reached at t = 2, not 4. Hits count on the border of the triangle and
    // from either side, while a t as small as 1e-6 is refused, so that a ray leaving a surface
    // does not hit it again.
    const std::vector<Case> cases{
        {"inside, from the front", {0.25f, 0.25f, 2}, {0, 0, -1}, 2.0f},
        {"inside, from the back", {0.25f, 0.25f, -2}, {0, 0, 1}, 2.0f},
        {"edge u = 0", {0, 0.5f, 1}, {0, 0, -1}, 1.0f},
        {"edge v = 0", {0.5f, 0, 1}, {0, 0, -1}, 1.0f},
        {"edge u + v = 1", {0.5f, 0.5f, 1}, {0, 0, -1}, 1.0f},
        {"corner", {1, 0, 1}, {0, 0, -1}, 1.0f},
        {"outside", {0.75f, 0.75f, 1}, {0, 0, -1}, std::nullopt},
        {"in the plane", {-1, 0.25f, 0}, {1, 0, 0}, std::nullopt},
        {"starting on it", {0.25f, 0.25f, 0}, {0, 0, 1}, std::nullopt},
        {"t of 1e-6", {0.25f, 0.25f, 1e-6f}, {0, 0, -1}, std::nullopt},
        {"behind the origin", {0.25f, 0.25f, 1}, {0, 0, 1}, std::nullopt},
        {"long direction", {0.25f, 0.25f, 4}, {0, 0, -2}, 2.0f},
        {"zero direction", {0.25f, 0.25f, 1}, {0, 0, 0}, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto t = ray_triangle(c.origin, c.direction, c0, c1, c2);
        EXPECT_EQ(t.has_value(), c.t.has_value()) << c.name;
        // Both must hold a value before they are read; a mismatch has already been reported above.
        if (t && c.t) {
            EXPECT_FLOAT_EQ(*t, *c.t) << c.name;
        }
    }
    // A degenerate triangle is never hit.
    EXPECT_FALSE(ray_triangle({0.5f, 0, 1}, {0, 0, -1}, c0, c1, {2, 0, 0}));
}

// The nearest t by the walk, as the ray casts run it.
std::optional<float> nearest(const TriangleBvh& bvh, const std::vector<Vec3f>& p,
                             const std::vector<std::uint32_t>& idx, const Ray& ray) {
    // The walk and the callback work with this same distance: the callback lowers it on a nearer
    // hit, and the walk can then skip boxes that start beyond it.
    float best = INF;
    std::optional<float> found;
    quovix::native_bvh::traverse_ray(bvh, ray, best, [&](std::uint32_t t) {
        const auto hit = ray_triangle(ray.origin, ray.direction, p[idx[3 * t]], p[idx[3 * t + 1]],
                                      p[idx[3 * t + 2]]);
        // The comma joins both assignments under the one condition, so best and found change
        // together. An equal distance keeps the earlier hit.
        if (hit && *hit < best) best = *hit, found = hit;
    });
    return found;
}

TEST(NativeBvh, TheRayWalkFindsWhatTestingEveryTriangleFinds) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> coord(-10.0f, 10.0f);
    std::uniform_real_distribution<float> small(-1.0f, 1.0f);
    std::vector<Vec3f> p;
    std::vector<std::uint32_t> idx;
    for (int t = 0; t < 600; ++t) {
        const Vec3f c{coord(rng), coord(rng), coord(rng)};
        for (int k = 0; k < 3; ++k) {
            idx.push_back(static_cast<std::uint32_t>(p.size()));
            // Each vertex lies within 1 of the triangle's centre on each axis. The triangles are
            // small against the 20-unit cube, so many boxes can be skipped.
            p.push_back({c[0] + small(rng), c[1] + small(rng), c[2] + small(rng)});
        }
    }
    const TriangleBvh bvh = TriangleBvh::build(p, idx);
    for (int r = 0; r < 400; ++r) {
        Vec3f d{small(rng), small(rng), small(rng)};
        // Every fourth ray runs along z, up for r = 0 and down for r = 4, because random
        // directions practically never have a component of exactly zero.
        if (r % 4 == 0) d = {0, 0, r % 8 == 0 ? 1.0f : -1.0f}; // two zero components
        const Ray ray = Ray::make({coord(rng), coord(rng), coord(rng)}, d);
        // The reference answer tests all 600 triangles with the same ray/triangle function, so a
        // difference can come only from the walk.
        std::optional<float> brute;
        for (std::size_t t = 0; t < idx.size() / 3; ++t) {
            const auto hit = ray_triangle(ray.origin, ray.direction, p[idx[3 * t]],
                                          p[idx[3 * t + 1]], p[idx[3 * t + 2]]);
            if (hit && (!brute || *hit < *brute)) brute = hit;
        }
        const auto walked = nearest(bvh, p, idx, ray);
        ASSERT_EQ(walked.has_value(), brute.has_value()) << r;
        if (walked) {
            // Exact equality is right here: both sides take the minimum of values computed by the
            // same function from the same arguments.
            EXPECT_EQ(*walked, *brute) << r;
        }
    }
}

TEST(NativeBvh, AZeroDirectionComponentOnASlabPlaneStillTraverses) {
    // The origin lies on the boxes' y = 0 planes with no y motion: (0 - 0) * inf is NaN there,
    // and the slab test ignores it.
    std::vector<Vec3f> p;
    std::vector<std::uint32_t> idx;
    for (int i = 0; i < 8; ++i) {
        const auto base = static_cast<std::uint32_t>(p.size());
        const float x = float(i);
        // Triangle i has its lower edge on y = 0 from x = i to i + 1, which puts the lower y face
        // of every node box on that plane.
        p.insert(p.end(), {{x, 0, 0}, {x + 1, 0, 0}, {x, 1, 0}});
        idx.insert(idx.end(), {base, base + 1, base + 2});
    }
    const TriangleBvh bvh = TriangleBvh::build(p, idx);
    // The ray meets triangle 5 on its lower edge at (5.25, 0, 0), three units below the origin. If
    // the NaN made the slab test fail, the walk would miss it.
    const auto t = nearest(bvh, p, idx, Ray::make({5.25f, 0, 3}, {0, 0, -1}));
    ASSERT_TRUE(t);
    EXPECT_FLOAT_EQ(*t, 3.0f);
}

TEST(NativeBvh, TheSlabTestKeepsToTheBoxAndTheBestDistance) {
    using quovix::native_bvh::slab;
    const Vec3f lo{0, 0, 0}, hi{1, 1, 1};
    const Ray down = Ray::make({0.5f, 0.5f, 3}, {0, 0, -1});
    ASSERT_TRUE(slab(down, lo, hi, INF));
    // The ray enters through the top face at z = 1, so the entry distance is 3 - 1 = 2.
    EXPECT_FLOAT_EQ(*slab(down, lo, hi, INF), 2.0f);
    EXPECT_TRUE(slab(down, lo, hi, 2.0f));  // exit >= entry at the very face
    EXPECT_FALSE(slab(down, lo, hi, 1.5f)); // beyond the best so far
    EXPECT_FALSE(slab(Ray::make({0.5f, 0.5f, 3}, {0, 0, 1}), lo, hi, INF));  // behind
    EXPECT_FALSE(slab(Ray::make({1.5f, 0.5f, 3}, {0, 0, -1}), lo, hi, INF)); // beside
    // Starting inside: entry 0.
    EXPECT_EQ(slab(Ray::make({0.5f, 0.5f, 0.5f}, {0, 1, 0}), lo, hi, INF), 0.0f);
    // An inverted box, as an empty batch has, is never hit.
    EXPECT_FALSE(slab(down, {INF, INF, INF}, {-INF, -INF, -INF}, INF));
}

TEST(NativeBvh, TheBoxWalkVisitsOverlappingLeavesRightChildFirst) {
    const Points five = at({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}});
    const TriangleBvh bvh = TriangleBvh::build(five.positions, five.indices);
    std::vector<std::uint32_t> seen;
    quovix::native_bvh::traverse_box(bvh, {-1, -1, -1}, {9, 1, 1},
                                     [&](std::uint32_t t) { seen.push_back(t); });
    // This must stop the test on failure, since the next step reads the first three elements.
    ASSERT_EQ(seen.size(), 5u);
    // The right leaf (centroids 2, 3, 4) comes first.
    std::vector<std::uint32_t> first(seen.begin(), seen.begin() + 3);
    // Only the order of the leaves is fixed here, not the order of the items within one.
    std::ranges::sort(first);
    EXPECT_EQ(first, (std::vector<std::uint32_t>{2, 3, 4}));
    // Touching a box face counts; missing every box visits nothing.
    EXPECT_EQ(visited_by_box(bvh, {4, 0, 0}, {5, 1, 1}), 3u);
    // The query starts at x = 4.5, past the end of the last box.
    EXPECT_EQ(visited_by_box(bvh, {4.5f, 0, 0}, {5, 1, 1}), 0u);
}

} // namespace
