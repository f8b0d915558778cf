#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "facet_weld.hpp"
#include "mesh_fixtures.hpp"

namespace {

using namespace tessik::geometry;
using facet_weld::refine_high_aspect_slivers_impl;
using facet_weld::Region;
using tessik::test::mesh_of;

const std::optional<std::vector<Region>> NO_REGIONS;

// Appends a triangle with its own three vertices.
void add_triangle(Mesh& m, std::array<float, 3> a, std::array<float, 3> b, std::array<float, 3> c) {
    const auto k = static_cast<std::uint32_t>(m.vertex_count());
    for (const auto& p : {a, b, c}) m.positions.insert(m.positions.end(), p.begin(), p.end());
    m.indices.insert(m.indices.end(), {k, k + 1, k + 2});
}

// A needle along x at offset (x, y): ratio about 14, longest edge 10 long.
void add_needle(Mesh& m, float x, float y) {
    add_triangle(m, {x, y, 0}, {x + 10, y, 0}, {x + 0.5f, y + 0.5f, 0});
}

void add_fat(Mesh& m) {
    add_triangle(m, {100, 0, 0}, {101, 0, 0}, {100, 1, 0});
}

// 2,100 needles in rows of 50: more than one call's split budget within regions.
Mesh lots_of_needles() {
    Mesh m;
    for (int i = 0; i < 2100; ++i) add_needle(m, 20.0f * float(i % 50), 2.0f * float(i / 50));
    return m;
}

// Two triangles, neither a sliver.
Mesh two_fat_triangles() {
    Mesh m;
    add_fat(m);
    add_triangle(m, {0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    return m;
}

bool on_grid(float v) {
    return std::round(double(v) * 65536.0) == double(v) * 65536.0;
}

TEST(SliverRefinement, WhatCountsAsASliver) {
    struct Case {
        const char* what;
        std::array<float, 3> a, b, c;
        bool refined;
    };
    const std::vector<Case> cases = {
        {"fat triangle", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, false},
        // Edges 0.001, 0.006, 0.006: passes the loose prescan, ratio 6.
        {"prescan only", {0, 0, 0}, {0.001f, 0, 0}, {0.0005f, 0.0059791f, 0}, false},
        {"ratio exactly 8", {0, 0, 0}, {40, 0, 0}, {3, 4, 0}, false},
        {"ratio just above 8", {0, 0, 0}, {40.01f, 0, 0}, {3, 4, 0}, true},
    };
    for (const Case& c : cases) {
        Mesh m;
        add_triangle(m, c.a, c.b, c.c);
        add_fat(m);
        EXPECT_EQ(refine_high_aspect_slivers_impl(m, NO_REGIONS, true).has_value(), c.refined)
            << c.what;
    }
    Mesh needle;
    add_needle(needle, 0, 0);
    add_fat(needle);
    EXPECT_FALSE(refine_high_aspect_slivers_impl(needle, std::vector<Region>{}, true))
        << "an empty region list matches nothing";
}

TEST(SliverRefinement, SplitsTheLongestEdgeWithItsNeighbour) {
    Mesh boundary;
    add_needle(boundary, 0.3f, 0.1f);
    add_fat(boundary);
    const auto one = refine_high_aspect_slivers_impl(boundary, NO_REGIONS, true);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->triangle_count(), 3u); // the needle became two

    // The same needle sharing its long edge with a second triangle: both split, four in all.
    Mesh shared = mesh_of({{0.3f, 0.1f, 0}, {10.3f, 0.1f, 0}, {0.8f, 0.6f, 0}, {5.3f, -4.9f, 0}},
                          {0, 1, 2, 1, 0, 3});
    const auto four = refine_high_aspect_slivers_impl(shared, NO_REGIONS, true);
    ASSERT_TRUE(four);
    ASSERT_EQ(four->triangle_count(), 4u);
    // An unindexed soup with flat normals that keep the input orientation (+z), and the
    // midpoint (5.3, 0.1) snapped to the 2^-16 grid.
    EXPECT_EQ(four->indices, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    for (std::size_t v = 0; v < four->vertex_count(); ++v) {
        EXPECT_FLOAT_EQ(four->normals[3 * v + 2], 1.0f) << v;
    }
    const float mid_y = float(std::round(double(0.1f) * 65536.0) / 65536.0);
    std::size_t midpoints = 0;
    for (std::size_t v = 0; v < four->vertex_count(); ++v)
        if (four->positions[3 * v + 1] == mid_y) {
            EXPECT_TRUE(on_grid(four->positions[3 * v]));
            EXPECT_NEAR(four->positions[3 * v], 5.3, 1.0 / 65536);
            ++midpoints;
        }
    EXPECT_EQ(midpoints, 4u); // the midpoint is a corner of all four new triangles
}

TEST(SliverRefinement, EdgeSharedByThreeTrianglesIsPassedOverForTheNext) {
    // A needle whose long edge two more triangles share comes first in edge order; its edge is
    // never split, and the round splits the needle further on instead.
    Mesh m = mesh_of({{0, 0, 0},
                      {10, 0, 0},
                      {0.5f, 0.5f, 0},
                      {5, -4.9f, 0},
                      {5, 4.9f, 0},
                      {0, 20, 0},
                      {10, 20, 0},
                      {0.5f, 20.5f, 0}},
                     {0, 1, 2, 1, 0, 3, 0, 1, 4, 5, 6, 7});
    const auto refined = refine_high_aspect_slivers_impl(m, NO_REGIONS, true);
    ASSERT_TRUE(refined);
    ASSERT_EQ(refined->triangle_count(), 5u);
    // The first three triangles come through as they were, the far needle is split at x = 5.
    for (std::size_t v = 0; v < 9; ++v)
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(refined->positions[3 * v + k], m.positions[3 * m.indices[v] + k]) << v;
    std::size_t at_midpoint = 0;
    for (std::size_t v = 9; v < refined->vertex_count(); ++v)
        at_midpoint += refined->positions[3 * v] == 5.0f && refined->positions[3 * v + 1] == 20.0f;
    EXPECT_EQ(at_midpoint, 2u);
}

TEST(SliverRefinement, HalvesTakeTheSplitTrianglesPlace) {
    // A needle of ratio about 56 whose first halves are slivers again, then a plain needle: the
    // long one is split at x = 20, 10 and 5 (its edges come first in edge order), then the plain
    // one at x = 5, each pair of halves where the triangle it split was.
    Mesh m;
    add_triangle(m, {0, 0, 0}, {40, 0, 0}, {0.5f, 0.5f, 0});
    add_needle(m, 0, 2);
    const auto refined = refine_high_aspect_slivers_impl(m, NO_REGIONS, true);
    ASSERT_TRUE(refined);
    struct Piece {
        float y, x_lo, x_hi;
    };
    const std::vector<Piece> expected{{0, 0, 5},   {0, 5, 10}, {0, 10, 20},
                                      {0, 20, 40}, {2, 0, 5},  {2, 5, 10}};
    ASSERT_EQ(refined->triangle_count(), expected.size());
    for (std::size_t t = 0; t < expected.size(); ++t) {
        std::vector<float> xs;
        for (std::size_t v = 3 * t; v < 3 * t + 3; ++v)
            if (refined->positions[3 * v + 1] == expected[t].y)
                xs.push_back(refined->positions[3 * v]);
        ASSERT_EQ(xs.size(), 2u) << t;
        EXPECT_EQ(std::min(xs[0], xs[1]), expected[t].x_lo) << t;
        EXPECT_EQ(std::max(xs[0], xs[1]), expected[t].x_hi) << t;
    }
}

TEST(SliverRefinement, SplitBudgets) {
    // Without regions: one split per round, 64 rounds per call; a second call goes on.
    Mesh many;
    for (int i = 0; i < 100; ++i) add_needle(many, 0, 2.0f * float(i));
    const auto first = refine_high_aspect_slivers_impl(many, NO_REGIONS, true);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->triangle_count(), 164u);
    const auto second = refine_high_aspect_slivers_impl(*first, NO_REGIONS, true);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->triangle_count(), 200u);

    // With regions: at most 2048 splits per call, and only inside the (padded) boxes.
    const Mesh lots = lots_of_needles();
    const std::vector<Region> everywhere{{{-1, -1, -1}, {1100, 100, 1}}};
    const auto capped = refine_high_aspect_slivers_impl(lots, everywhere, true);
    ASSERT_TRUE(capped);
    EXPECT_EQ(capped->triangle_count(), 2100u + 2048u);
    const std::vector<Region> left_half{{{-1, -1, -1}, {495, 100, 1}}}; // needles at x < 490
    const auto half = refine_high_aspect_slivers_impl(lots, left_half, true);
    ASSERT_TRUE(half);
    EXPECT_EQ(half->triangle_count(), 2100u + 25u * 42u);
}

TEST(SliverRefinement, RegionRoundsSplitATriangleOnceARoundAndKeepTheMeshConforming) {
    // A fat triangle X between two needles, each needle's long edge one of X's sides: both
    // edges are candidates of the first round, but X may be split at only one of them a round.
    // The other waits for the next round, where it lies on one of X's halves, and later rounds
    // go on where halves are slivers again. Split twice in one round, X would leave a
    // T-junction. The outline of the three and their area stay as they were.
    const std::vector<std::array<float, 3>> points{
        {0, 0, 0}, {10, 0, 0}, {5, 8, 0}, {0.5f, -0.5f, 0}, {5.45f, 8.2f, 0}};
    Mesh m = mesh_of(points, {0, 1, 2, 1, 0, 3, 2, 1, 4});
    const std::vector<Region> all{{{-1, -1, -1}, {20, 20, 1}}};
    const auto refined = refine_high_aspect_slivers_impl(m, all, true);
    ASSERT_TRUE(refined);
    ASSERT_GT(refined->triangle_count(), 5u) << "both needles and X were split";

    // Undirected edges by their end positions, with their uses.
    std::map<std::pair<std::array<float, 3>, std::array<float, 3>>, int> uses;
    const auto corner = [&](std::size_t v) {
        return std::array<float, 3>{refined->positions[3 * v], refined->positions[3 * v + 1],
                                    refined->positions[3 * v + 2]};
    };
    double area = 0;
    for (std::size_t t = 0; t < refined->triangle_count(); ++t) {
        const std::array<std::size_t, 3> v{refined->indices[3 * t], refined->indices[3 * t + 1],
                                           refined->indices[3 * t + 2]};
        for (int k = 0; k < 3; ++k) {
            auto a = corner(v[k]), b = corner(v[(k + 1) % 3]);
            ++uses[{std::min(a, b), std::max(a, b)}];
        }
        const auto a = corner(v[0]), b = corner(v[1]), c = corner(v[2]);
        area += 0.5 * ((double(b[0]) - a[0]) * (double(c[1]) - a[1]) -
                       (double(c[0]) - a[0]) * (double(b[1]) - a[1]));
    }
    const auto length = [](const std::array<float, 3>& a, const std::array<float, 3>& b) {
        return std::hypot(double(b[0]) - a[0], double(b[1]) - a[1]);
    };
    double open_length = 0;
    for (const auto& [edge, n] : uses) {
        EXPECT_LE(n, 2);
        if (n == 1) open_length += length(edge.first, edge.second);
    }
    // The outline: X's free side and each needle's two short sides.
    const double outline = length(points[0], points[2]) + length(points[0], points[3]) +
                           length(points[3], points[1]) + length(points[1], points[4]) +
                           length(points[4], points[2]);
    EXPECT_NEAR(open_length, outline, 1e-4) << "a side used once inside the patch: a T-junction";
    double expected_area = 0;
    for (const auto& [a, b, c] : {std::array{0, 1, 2}, std::array{1, 0, 3}, std::array{2, 1, 4}}) {
        const auto &p = points[a], &q = points[b], &r = points[c];
        expected_area += 0.5 * ((double(q[0]) - p[0]) * (double(r[1]) - p[1]) -
                                (double(r[0]) - p[0]) * (double(q[1]) - p[1]));
    }
    EXPECT_NEAR(area, expected_area, 1e-6);
}

TEST(SliverRefinement, CollapsedEdgesAreNotSplitInRegions) {
    // Two corners on either side of a weld cell boundary, about 1e-9 apart.
    const float x0 = 0.0000499996f, x1 = 0.0000500004f;
    Mesh m;
    add_triangle(m, {x0, 0, 0}, {x1, 0, 0}, {0.00005f, 1, 0});
    add_fat(m);
    ASSERT_LE(double(x1) - double(x0), 1e-9);
    const std::vector<Region> all{{{-1, -1, -1}, {200, 200, 1}}};
    EXPECT_FALSE(refine_high_aspect_slivers_impl(m, all, true));
}

TEST(SliverRefinement, BaselineSoupWithoutSplitting) {
    Mesh m;
    add_needle(m, 0, 0);
    add_triangle(m, {0, 5, 0}, {1, 5, 0}, {2, 5, 0});           // collinear, not a sliver
    add_triangle(m, {0, 9, 0}, {0.00001f, 9, 0}, {1, 9.5f, 0}); // collapsed by the weld
    add_fat(m);
    const auto soup = refine_high_aspect_slivers_impl(m, NO_REGIONS, false);
    ASSERT_TRUE(soup);
    ASSERT_EQ(soup->triangle_count(), 3u);
    EXPECT_EQ(soup->vertex_count(), 9u);
    // The collinear triangle keeps its place, with the fallback normal.
    EXPECT_EQ(soup->positions[9], 0.0f);
    EXPECT_EQ(soup->positions[10], 5.0f);
    for (int k = 3; k < 6; ++k) {
        EXPECT_EQ(soup->normals[3 * k], 0.0f);
        EXPECT_EQ(soup->normals[3 * k + 2], 1.0f);
    }
    EXPECT_FALSE(soup->plane_tags);
    EXPECT_EQ(soup->welded, 0);
}

bool same_mesh(const Mesh& a, const Mesh& b) {
    return a.positions == b.positions && a.normals == b.normals && a.indices == b.indices &&
           a.origin == b.origin && a.in_rtc_frame == b.in_rtc_frame;
}

TEST(SliverRefinement, OneWeldGivesTheSplitAndItsBaselineAsTwoCallsDo) {
    // The pair is what a split call (with or without regions) and a plain call without regions
    // give, bit for bit, and absent exactly when the split call is.
    Mesh needles;
    for (int i = 0; i < 30; ++i) add_needle(needles, 20.0f * float(i % 6), 2.0f * float(i / 6));
    add_triangle(needles, {0, 40, 0}, {0.00001f, 40, 0}, {1, 40.5f, 0}); // collapsed by the weld
    add_fat(needles);
    needles.origin = {1000.0, -20.0, 3.5};
    const Mesh fat = two_fat_triangles();
    const Mesh lots = lots_of_needles();
    const std::vector<Region> left{{{-1, -1, -1}, {45, 100, 1}}};
    const std::vector<Region> nowhere{{{500, 500, 500}, {600, 600, 600}}};
    const std::vector<Region> everywhere{{{-1, -1, -1}, {1100, 100, 1}}};
    struct Case {
        const char* what;
        const Mesh& mesh;
        std::optional<std::vector<Region>> regions;
        bool refined;
    };
    const std::vector<Case> cases = {
        {"needles, no regions", needles, NO_REGIONS, true},
        {"needles, part in a region", needles, left, true},
        {"needles, no region near", needles, nowhere, false},
        {"no sliver", fat, NO_REGIONS, false},
        {"over the split budget", lots, everywhere, true},
    };
    for (const Case& c : cases) {
        const auto pair = facet_weld::refine_high_aspect_slivers_with_plain(c.mesh, c.regions);
        const auto split = refine_high_aspect_slivers_impl(c.mesh, c.regions, true);
        ASSERT_EQ(pair.has_value(), c.refined) << c.what;
        ASSERT_EQ(split.has_value(), c.refined) << c.what;
        if (!pair) continue;
        const auto plain = refine_high_aspect_slivers_impl(c.mesh, NO_REGIONS, false);
        ASSERT_TRUE(plain) << c.what;
        EXPECT_TRUE(same_mesh(pair->split, *split)) << c.what;
        EXPECT_TRUE(same_mesh(pair->plain, *plain)) << c.what;
        EXPECT_GT(pair->split.triangle_count(), pair->plain.triangle_count()) << c.what;
    }
}

// The repeated refinement as the calls it stands for: the split with its baseline, then the
// split of the split until a call is absent or keeps the count. Also how many splits were kept.
std::optional<facet_weld::Refinement> refined_by_calls(const Mesh& m,
                                                       const std::optional<std::vector<Region>>& r,
                                                       int passes, int& kept) {
    auto out = facet_weld::refine_high_aspect_slivers_with_plain(m, r);
    kept = out ? 1 : 0;
    if (!out) return out;
    for (int pass = 1; pass < passes; ++pass) {
        auto again = refine_high_aspect_slivers_impl(out->split, r, true);
        if (!again || again->indices.size() == out->split.indices.size()) break;
        out->split = std::move(*again);
        ++kept;
    }
    return out;
}

TEST(SliverRefinement, RepeatedPassesAreTheCallsInTurn) {
    // Needles far from the origin, each split over several rounds and more than a pass splits:
    // the midpoints, on the 2^-16 grid, are rounded to floats by every soup between passes.
    const auto add_far_needle = [](Mesh& m, float x, float y) {
        // Split three times or so, the long side one float step over 40: its midpoints are no
        // floats.
        add_triangle(m, {x, y, 0}, {std::nextafter(x + 40.0f, 1e9f), y, 0},
                     {x + 0.5f, y + 0.5f, 0});
    };
    Mesh far;
    for (int i = 0; i < 1000; ++i)
        add_far_needle(far, 100000.0f + 50.0f * float(i % 50), 2.0f * float(i / 50));
    far.origin = {1000.0, -20.0, 3.5};
    Mesh far_few;
    for (int i = 0; i < 100; ++i) add_far_needle(far_few, 100000.0f, 2.0f * float(i));
    // A sliver A B C whose longest side A B it shares with A B D. The midpoint M of A B lies in
    // the weld cell next to D's, but the soup rounds it to a float (1000.000732421875) in D's
    // cell: the next pass welds M and D and drops A M D and M B D. The sliver's corners come
    // first, so the first round splits it; the needles after it keep the passes going, one
    // split a round.
    Mesh shut = mesh_of({{1000.0003662109375f, 0, 0},
                         {1000.0011596679688f, 0, 0},
                         {1000.0004272460938f, 0.00006f, 0},
                         {1000.000732421875f, -0.00004f, 0}},
                        {0, 1, 2, 1, 0, 3});
    for (int i = 0; i < 100; ++i) add_needle(shut, 0, 2.0f + 2.0f * float(i));
    Mesh many;
    for (int i = 0; i < 100; ++i) add_needle(many, 0, 2.0f * float(i));
    const Mesh lots = lots_of_needles();
    const Mesh fat = two_fat_triangles();
    const std::vector<Region> far_box{{{99990, -1, -1}, {102600, 100, 1}}};
    const std::vector<Region> everywhere{{{-1, -1, -1}, {1100, 100, 1}}};
    struct Case {
        const char* what;
        const Mesh& mesh;
        std::optional<std::vector<Region>> regions;
        int passes;
        int kept; // passes kept by the calls
    };
    const std::vector<Case> cases = {
        {"far needles over the split budget", far, far_box, 6, 2},
        {"far needles, one split a round", far_few, NO_REGIONS, 6, 5},
        {"a midpoint welded to a corner", shut, NO_REGIONS, 6, 2},
        {"one split a round, until none is left", many, NO_REGIONS, 6, 2},
        {"over the split budget", lots, everywhere, 6, 2},
        {"one pass", lots, everywhere, 1, 1},
        {"no sliver", fat, NO_REGIONS, 6, 0},
    };
    for (const Case& c : cases) {
        int kept = 0;
        const auto expected = refined_by_calls(c.mesh, c.regions, c.passes, kept);
        const auto repeated =
            facet_weld::refine_high_aspect_slivers_repeated(c.mesh, c.regions, c.passes);
        EXPECT_EQ(kept, c.kept) << c.what;
        ASSERT_EQ(repeated.has_value(), expected.has_value()) << c.what;
        if (!expected) continue;
        EXPECT_TRUE(same_mesh(repeated->split, expected->split)) << c.what;
        EXPECT_TRUE(same_mesh(repeated->plain, expected->plain)) << c.what;
    }
}

} // namespace
