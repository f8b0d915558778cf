// The box hierarchy: its shape and slack, the three conservative queries, and the candidate
// pairs of two operands.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/broadphase.hpp"

namespace {

using namespace tessik::geometry::kernel;
using namespace tessik::geometry::kernel::broadphase;

// A right-angled triangle whose box is exactly the cube from (x, y, z) to (x + s, y + s, z + s):
// the second corner sets the far x, the third the far y and z. Box overlaps can therefore be read
// straight off the arguments.
Tri at(double x, double y, double z, double s = 1) {
    return {Point3{x, y, z}, Point3{x + s, y, z}, Point3{x, y + s, z + s}};
}

TEST(BoxHierarchy, ShapeAndSlack) {
    const Bvh empty = Bvh::build({});
    EXPECT_TRUE(empty.nodes.empty());
    EXPECT_EQ(empty.root, NONE);
    EXPECT_EQ(empty.eps, 0.0);
    EXPECT_TRUE(candidate_pairs({}, std::vector<Tri>{at(0, 0, 0)}).empty());

    // Three equal corners give a box without extent, so a slack in proportion to the diagonal
    // would be 0. The expected 1e-12 is a floor that keeps the slack positive for such input.
    const std::vector<Tri> point = {{Point3{1, 1, 1}, Point3{1, 1, 1}, Point3{1, 1, 1}}};
    const Bvh one = Bvh::build(point);
    ASSERT_EQ(one.nodes.size(), 1u);
    EXPECT_EQ(one.root, 0u);
    EXPECT_EQ(one.eps, 1e-12);

    // Five leaves need four internal nodes, nine nodes in all, and children are stored before
    // their parent, which puts the root last at index 8. The whole box is 5 long on x and 1 on y
    // and z, hence the diagonal in the slack.
    const std::vector<Tri> five = {at(4, 0, 0), at(0, 0, 0), at(3, 0, 0), at(1, 0, 0), at(2, 0, 0)};
    const Bvh b = Bvh::build(five);
    ASSERT_EQ(b.nodes.size(), 9u);
    EXPECT_EQ(b.root, 8u);
    EXPECT_DOUBLE_EQ(b.eps, 1e-9 * std::sqrt(5.0 * 5.0 + 1 + 1));
    // Split on x at the median position: the two smallest centroids go left.
    std::vector<std::uint32_t> left;
    // The centroids of items 0 to 4 lie at x = 4.5, 0.5, 3.5, 1.5 and 2.5. Half of five rounds
    // down to two, so items 1 and 3 go left and the other three go right. The huge box prunes
    // nothing, so the descent lists the whole left subtree.
    b.descend(b.nodes[b.root].left, {{-10, -10, -10}, {10, 10, 10}}, left);
    EXPECT_EQ(left, (std::vector<std::uint32_t>{1, 3}));
    // Equal centroids split by input position.
    const std::vector<Aabb> same(4, Aabb{{0, 0, 0}, {1, 1, 1}});
    const Bvh s = Bvh::from_aabbs(same);
    std::vector<std::uint32_t> first;
    s.descend(s.nodes[s.root].left, same[0], first);
    EXPECT_EQ(first, (std::vector<std::uint32_t>{0, 1}));
}

// The hierarchy as built by stable-sorting the entries along each node's widest axis: the
// shape every query's order depends on.
std::uint32_t reference_node(std::vector<Node>& nodes, std::span<BuildEntry> entries) {
    // There must be at least one entry, as entries[0] is read unconditionally. From two entries
    // up, both halves are non-empty, so the recursion always ends in single leaves.
    if (entries.size() == 1) {
        nodes.push_back({entries[0].box.min, entries[0].box.max, entries[0].item, 0, 0});
        return static_cast<std::uint32_t>(nodes.size() - 1);
    }
    Aabb box = entries[0].box;
    const auto centroid = [](const BuildEntry& e, int k) {
        return (e.box.min[k] + e.box.max[k]) * 0.5;
    };
    Point3 cmin, cmax;
    // The bounds of the centroids are kept apart from the bounds of the boxes, because the split
    // axis follows the spread of the centroids. One long box does not pull the split onto its own
    // axis.
    for (int k = 0; k < 3; ++k) cmin[k] = cmax[k] = centroid(entries[0], k);
    for (const BuildEntry& e : entries)
        for (int k = 0; k < 3; ++k) {
            // When one operand is NaN, std::fmin and std::fmax return the other, so a NaN bound
            // does not displace a number already found.
            box.min[k] = std::fmin(box.min[k], e.box.min[k]);
            box.max[k] = std::fmax(box.max[k], e.box.max[k]);
            cmin[k] = std::fmin(cmin[k], centroid(e, k));
            cmax[k] = std::fmax(cmax[k], centroid(e, k));
        }
    const double ex = cmax[0] - cmin[0], ey = cmax[1] - cmin[1], ez = cmax[2] - cmin[2];
    // Ties prefer x, then y. A node whose centroids all coincide has three extents of 0 and so
    // splits on x; another tie rule would give another shape.
    const int axis = (ex >= ey && ex >= ez) ? 0 : (ey >= ez ? 1 : 2);
    // Maps a double to an integer that sorts in numeric order: negative values have all bits
    // flipped, the others get the top bit set. So 1.0 becomes 0xBFF0000000000000 and -1.0 becomes
    // 0x400FFFFFFFFFFFFF, which is smaller. Unlike operator<, this puts -0.0 just before 0.0 and
    // gives NaN a fixed place, so the sort has a total order to work with.
    const auto key = [&](const BuildEntry& e) {
        const auto bits = std::bit_cast<std::uint64_t>(centroid(e, axis));
        return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
    };
    // Sorts the caller's entries in place. The children then sort parts of this order again, so
    // entries that tie in a child keep the order their parent left them in, which need not be the
    // input order once the axis changes.
    std::stable_sort(entries.begin(), entries.end(),
                     [&](const BuildEntry& a, const BuildEntry& b) { return key(a) < key(b); });
    const std::size_t half = entries.size() / 2;
    // The left subtree is stored first, then the right, then this node, and the comparison with
    // the built hierarchy relies on that numbering. Children are passed on as indices because
    // references into the vector would not survive its growth.
    const std::uint32_t left = reference_node(nodes, entries.first(half));
    const std::uint32_t right = reference_node(nodes, entries.subspan(half));
    nodes.push_back({box.min, box.max, NONE, left, right});
    return static_cast<std::uint32_t>(nodes.size() - 1);
}

TEST(BoxHierarchy, BuildsTheShapeOfAStableSplitWithManyEqualCentroids) {
    // Coordinates from a few values (zeros of both signs among them), so most splits meet runs
    // of equal centroids, some already in order along the axis and some not; then coordinates
    // of both signs over many magnitudes, so large nodes sort keys that differ in every byte.
    const double values[] = {-0.0, 0.0, 1.0, 2.0, -3.0, 1.0};
    std::uint64_t state = 12345;
    bool spread = false;
    // Draws the next coordinate in the mode that spread selects; the flag is captured by
    // reference, so setting it below switches later draws. The low bits of such a generator repeat
    // with short periods, hence the shifts before the remainders.
    const auto pick = [&] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        if (!spread) return values[(state >> 33) % 6];
        // The top 53 bits give a unit value in [0, 1). Less 0.5 it takes either sign, and the
        // exponent runs from -20 to 19, so magnitudes stay at or below 2^18.
        const double unit = double(state >> 11) * 0x1p-53;
        return std::ldexp(unit - 0.5, int((state >> 3) % 40) - 20);
    };
    for (const auto& [count, spread_out] : {std::pair{2u, false},
                                            {3u, false},
                                            {7u, false},
                                            {64u, false},
                                            {257u, false},
                                            {1000u, false},
                                            {300u, true},
                                            {5000u, true}}) {
        spread = spread_out;
        std::vector<Tri> tris;
        for (std::size_t i = 0; i < count; ++i) {
            // Braced initialisers are evaluated from left to right, so the draws land in x, y and
            // z in a fixed order and the triangles are the same on each run.
            const Point3 p{pick(), pick(), pick()};
            tris.push_back(
                {p, Point3{p[0] + pick(), p[1], p[2]}, Point3{p[0], p[1] + pick(), p[2]}});
        }
        std::vector<BuildEntry> entries;
        for (std::size_t i = 0; i < tris.size(); ++i) {
            // The item keeps the triangle's input index, which would otherwise be lost when
            // reference_node reorders the entries.
            entries.push_back({static_cast<std::uint32_t>(i), tri_aabb(tris[i])});
        }
        std::vector<Node> want;
        reference_node(want, entries);
        const Bvh got = Bvh::build(tris);
        // Compares whole node arrays, so the numbering, the child links and the boxes must agree
        // as well as the order of the leaves.
        EXPECT_EQ(got.nodes, want) << count << " triangles, spread " << spread;
        EXPECT_EQ(got.root, want.size() - 1);
    }
}

TEST(BoxHierarchy, QueriesAndCandidatePairs) {
    const std::vector<Tri> b = {at(0, 0, 0), at(1, 0, 0), at(5, 5, 5)};
    const Bvh bvh = Bvh::build(b);
    std::vector<std::uint32_t> out;
    // x = 1 is the far face of the first box and the near face of the second, so both are met even
    // with no added tolerance.
    bvh.descend_point(bvh.root, {1, 0.5, 0.5}, out, 0.0);
    EXPECT_EQ(out, (std::vector<std::uint32_t>{0, 1}));
    out.clear();
    // The third box starts at x = 5. A tolerance of 0.6 moves that face to 4.4, which takes in
    // 4.5, while the second box reaches only to 2.6.
    bvh.descend_point(bvh.root, {4.5, 5, 5}, out, 0.6);
    EXPECT_EQ(out, (std::vector<std::uint32_t>{2}));
    out.clear();
    bvh.descend_ray(bvh.root, {-1, 0.5, 0.5}, {10, 0.5, 0.5}, out);
    EXPECT_EQ(out, (std::vector<std::uint32_t>{0, 1}));

    // Touching boxes are candidates; boxes 1e-300 apart are not.
    const std::vector<Tri> c = {at(0, 0, 0)};
    const auto touching = candidate_pairs(std::vector<Tri>{at(1, 0, 0)}, c);
    EXPECT_EQ(touching.size(), 1u);
    // The gap is tiny but not zero, so this holds only if candidate pairs compare the exact boxes
    // without adding the hierarchy's slack.
    const std::vector<Tri> apart = {
        {Point3{0, 0, 1e-300}, Point3{1, 0, 1e-300}, Point3{0, 1, 1e-300}}};
    const std::vector<Tri> flat = {{Point3{0, 0, 0}, Point3{1, 0, 0}, Point3{0, 1, 0}}};
    EXPECT_TRUE(candidate_pairs(apart, flat).empty());
    // On x the centroids of b2 are 0.7 and 0.6, so a hierarchy over it has item 1 to the left of
    // item 0. The pairs are still expected in ascending order of first index, then second, not in
    // descent order.
    const std::vector<Tri> a2 = {at(0, 0, 0), at(0.5, 0, 0)}, b2 = {at(0.2, 0, 0), at(0.1, 0, 0)};
    EXPECT_EQ(candidate_pairs(a2, b2),
              (std::vector<std::pair<std::size_t, std::size_t>>{{0, 0}, {0, 1}, {1, 0}, {1, 1}}));
}

// The leaves a query meets, by plain recursion: what every descent must give, in this order.
template <class Test>
void recursive_leaves(const Bvh& bvh, std::uint32_t node, const Test& test,
                      std::vector<std::uint32_t>& out) {
    const Node& n = bvh.nodes[node];
    // The test runs on internal nodes too, and a failure there drops the whole subtree. The result
    // therefore depends on the boxes of the ancestors as well as on the leaf's own.
    if (!test(n)) return;
    if (n.item != NONE) {
        out.push_back(n.item);
        return;
    }
    recursive_leaves(bvh, n.left, test, out);
    recursive_leaves(bvh, n.right, test, out);
}

// A hierarchy whose every left child is the next internal node and every right child a leaf,
// `depth` levels deep: a descent keeps every right child pending on its way down.
Bvh left_deep(std::size_t depth) {
    // Built by hand from the deepest leaf upwards. For depth 2 the nodes are leaf 0, leaf 1, their
    // parent, leaf 2 and the root at index 4, whose children are nodes 2 and 3. Leaf k covers x
    // from k to k + 1, and each parent covers everything below it.
    Bvh bvh;
    bvh.nodes.push_back({{0, 0, 0}, {1, 1, 1}, 0, 0, 0});
    std::uint32_t below = 0;
    for (std::uint32_t level = 1; level <= depth; ++level) {
        const Point3 lo{double(level), 0, 0}, hi{double(level) + 1, 1, 1};
        bvh.nodes.push_back({lo, hi, level, 0, 0});
        const auto leaf = static_cast<std::uint32_t>(bvh.nodes.size() - 1);
        bvh.nodes.push_back({{0, 0, 0}, hi, NONE, below, leaf});
        below = static_cast<std::uint32_t>(bvh.nodes.size() - 1);
    }
    bvh.root = below;
    // Bvh::build does not run here, so the slack that the point and segment queries add has to be
    // set by hand.
    bvh.eps = 1e-9;
    return bvh;
}

TEST(BoxHierarchy, DescentsGiveTheLeavesInLeftToRightOrderAtAnyDepth) {
    std::vector<Tri> soup;
    std::uint64_t state = 7;
    const auto next = [&] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return double(state >> 11) / double(1ull << 53) * 10.0;
    };
    for (int i = 0; i < 300; ++i) soup.push_back(at(next(), next(), next(), 0.3 + next() / 20));
    const Bvh balanced = Bvh::build(soup);
    // Halving 300 leaves gives a tree about nine levels deep, whereas this one is 300 levels deep
    // and leaves up to 300 right children waiting. A descent with room for balanced trees only
    // would fail here.
    const Bvh deep = left_deep(300);
    for (const Bvh* bvh : {&balanced, &deep}) {
        for (int q = 0; q < 60; ++q) {
            // The far end of the segment takes x from -10 to 390, so segments can run through the
            // whole deep hierarchy, which spans x from 0 to 301.
            const Point3 p{next(), next(), next()}, r{next() * 40 - 10, next(), next()};
            const Aabb box{{p[0] - 1, p[1] - 1, p[2] - 1}, {p[0] + 1, p[1] + 1, p[2] + 1}};
            std::vector<std::uint32_t> got, want;
            bvh->descend(bvh->root, box, got);
            recursive_leaves(
                *bvh, bvh->root,
                [&](const Node& n) {
                    // Closed intervals, so touching boxes meet, and no slack is added. The negated
                    // form also rejects a node when a bound is NaN.
                    for (int k = 0; k < 3; ++k)
                        if (!(box.max[k] >= n.min[k] && box.min[k] <= n.max[k])) return false;
                    return true;
                },
                want);
            EXPECT_EQ(got, want) << "box " << q;
            // recursive_leaves appends, so leaves from the previous query would otherwise remain
            // in the expected list.
            got.clear(), want.clear();
            bvh->descend_point(bvh->root, p, got, 0.5);
            // The point query widens boxes by the hierarchy's own slack plus the caller's
            // tolerance.
            const double g = bvh->eps + 0.5;
            recursive_leaves(
                *bvh, bvh->root,
                [&](const Node& n) {
                    for (int k = 0; k < 3; ++k)
                        if (!(n.min[k] - g <= p[k] && p[k] <= n.max[k] + g)) return false;
                    return true;
                },
                want);
            EXPECT_EQ(got, want) << "point " << q;
            got.clear(), want.clear();
            bvh->descend_ray(bvh->root, p, r, got);
            recursive_leaves(
                *bvh, bvh->root,
                [&](const Node& n) {
                    // Uses the library's own segment test, so this part checks the order, the
                    // pruning and the slack of the descent, not the geometry of the test itself.
                    return seg_hits_aabb(p, r, {n.min, n.max}, bvh->eps);
                },
                want);
            EXPECT_EQ(got, want) << "ray " << q;
        }
    }
    // Every leaf of the deep hierarchy, the deepest first.
    std::vector<std::uint32_t> all;
    deep.descend(deep.root, {{-1, -1, -1}, {400, 2, 2}}, all);
    ASSERT_EQ(all.size(), 301u);
    for (std::uint32_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i], i);
}

// The hierarchy made as queries go answers every query as the whole built one does, leaves in
// the same order, whichever queries come first: over runs of equal centroids, zeros of both
// signs and a NaN corner, with boxes, points and segments asked in turn, some of them
// everywhere so that whole subtrees get made.
TEST(BoxHierarchy, OneMadeAsQueriesGoAnswersAsTheWholeOne) {
    const double values[] = {-0.0, 0.0, 1.0, 2.0, -3.0, 1.0, 0.5};
    std::uint64_t state = 99;
    const auto next = [&] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return state >> 11;
    };
    const auto coordinate = [&](bool spread) {
        const std::uint64_t r = next();
        return spread ? double(r % 100000) / 1000.0 : values[r % 7];
    };
    for (const auto& [count, spread] : {std::pair{1u, false},
                                        {2u, false},
                                        {9u, false},
                                        {300u, false},
                                        {700u, true},
                                        {3000u, true}}) {
        std::vector<Tri> soup;
        for (std::size_t i = 0; i < count; ++i) {
            const Point3 p{coordinate(spread), coordinate(spread), coordinate(spread)};
            soup.push_back({p, Point3{p[0] + coordinate(false), p[1], p[2]},
                            Point3{p[0], p[1] + 0.5, p[2] + coordinate(false)}});
        }
        // Triangle 3 exists only in the larger soups, so the counts 1 and 2 run without a NaN. It
        // is set before both hierarchies are made, so they see the same input.
        if (count > 5) soup[3][1][2] = std::nan("");
        const Bvh whole = Bvh::build(soup);
        const LazyBvh lazy(soup);
        ASSERT_FALSE(lazy.empty());
        EXPECT_EQ(lazy.eps(), whole.eps);
        // Compared before a query has run, so the slack and the root box must be available without
        // one.
        EXPECT_EQ(lazy.root_box(),
                  (Aabb{whole.nodes[whole.root].min, whole.nodes[whole.root].max}));
        const double reach = spread ? 100.0 : 4.0;
        for (int q = 0; q < 90; ++q) {
            const auto any = [&] { return double(next() % 1000) / 1000.0 * reach - 1.0; };
            const Point3 p{any(), any(), any()}, r{any(), any(), any()};
            // Serves as the half-width of a box and the tolerance of a point; segments do not use
            // it. With reach 4 it is 8 for one query in ten, enough to span the soup, and 0.2 for
            // the rest.
            const double size = q % 10 == 0 ? 2 * reach : 0.05 * reach;
            std::vector<std::uint32_t> got, want;
            switch (q % 3) {
            case 0: {
                const Aabb box{{p[0] - size, p[1] - size, p[2] - size},
                               {p[0] + size, p[1] + size, p[2] + size}};
                lazy.descend(box, got);
                whole.descend(whole.root, box, want);
                break;
            }
            case 1:
                lazy.descend_point(p, got, size);
                whole.descend_point(whole.root, p, want, size);
                break;
            default:
                lazy.descend_ray(p, r, got);
                whole.descend_ray(whole.root, p, r, want);
            }
            ASSERT_EQ(got, want) << count << " triangles, query " << q;
        }
    }
    // An empty hierarchy has no root to visit, so a query must return nothing, whatever its
    // tolerance.
    const LazyBvh none(std::span<const Tri>{});
    std::vector<std::uint32_t> out;
    none.descend_point({0, 0, 0}, out, 1.0);
    EXPECT_TRUE(none.empty());
    EXPECT_TRUE(out.empty());
}

TEST(BoxHierarchy, SegmentAgainstBox) {
    const Aabb box{{0, 0, 0}, {1, 1, 1}};
    // Parallel to x inside the slabs of y and z, and just outside.
    EXPECT_TRUE(seg_hits_aabb({-1, 0.5, 0.5}, {2, 0.5, 0.5}, box, 0));
    // The segment has no extent along y, so the y slab is decided by position alone: 1.1 lies
    // outside [0, 1]. The slack of 0.2 in the next check widens the slab to 1.2 and the segment
    // meets it.
    EXPECT_FALSE(seg_hits_aabb({-1, 1.1, 0.5}, {2, 1.1, 0.5}, box, 0));
    EXPECT_TRUE(seg_hits_aabb({-1, 1.1, 0.5}, {2, 1.1, 0.5}, box, 0.2));
    // Ending inside meets; stopping short does not.
    EXPECT_TRUE(seg_hits_aabb({-1, 0.5, 0.5}, {0.5, 0.5, 0.5}, box, 0));
    EXPECT_FALSE(seg_hits_aabb({-1, 0.5, 0.5}, {-0.1, 0.5, 0.5}, box, 0));
    // This one crosses the y slab for t between 0.25 and 0.5 but would reach x = 0 only at t = 2,
    // past its end.
    EXPECT_FALSE(seg_hits_aabb({-1, -1, 0.5}, {-0.5, 3, 0.5}, box, 0));
}

} // namespace
