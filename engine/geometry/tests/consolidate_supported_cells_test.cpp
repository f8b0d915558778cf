// Supported cells: certified needle clusters and healthy fold pairs on small closed solids, and
// the needle audit, overlap check and unwelded copies they rest on.
#include <cmath>
#include <iterator>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "consolidate_fixtures.hpp"

namespace {

using namespace tessik::test::consolidation;
using tessik::geometry::Mesh;
namespace c = tessik::geometry::csg::consolidate;
namespace sc = c::supported_cells;

constexpr double EPS = 1e-5;

// The tetrahedron O, X, Y, Z (outward) whose bottom face is split at Q = (1 - 1e-5, 0, 0) on edge
// O-X, so that (Q, Y, X) is a needle. With `w` the front face is split at Q and at
// W = (0.999, 0, 0.0005), leaving that needle's short edge to the small ordinary triangle
// (Q, X, W); without it the front face's (Q, X, Z) is a second needle on the same short edge.
Mesh needle_tetrahedron(bool w, P3 shift = {0, 0, 0}) {
    auto at = [&](P3 p) { return P3{p[0] + shift[0], p[1] + shift[1], p[2] + shift[2]}; };
    const P3 o = at({0, 0, 0}), x = at({1, 0, 0}), y = at({0, 1, 0}), z = at({0, 0, 1});
    const P3 q = at({1 - EPS, 0, 0}), wv = at({0.999, 0, 0.0005});
    Mesh m;
    add_soup_triangle(m, o, y, q);
    add_soup_triangle(m, q, y, x); // the needle
    if (w) {
        add_soup_triangle(m, o, q, wv);
        add_soup_triangle(m, q, x, wv);
        add_soup_triangle(m, wv, x, z);
        add_soup_triangle(m, o, wv, z);
    } else {
        add_soup_triangle(m, o, q, z);
        add_soup_triangle(m, q, x, z); // the second needle
    }
    add_soup_triangle(m, o, z, y);
    add_soup_triangle(m, x, y, z);
    return m;
}

std::size_t certified(const Mesh& m, bool cluster, bool* seen = nullptr) {
    const auto map = c::buckets::build(m);
    const auto s = sc::find_with_policy(map, false, cluster);
    if (seen) *seen = s.needle_cluster_seen;
    return s.certified_needles.size();
}

TEST(SupportedCellsNeedles, SingleNeedleIsCertifiedWithoutClusters) {
    const Mesh m = needle_tetrahedron(true);
    EXPECT_EQ(certified(m, false), 1u);
    const auto s = sc::find_with_policy(c::buckets::build(m), false, false);
    EXPECT_FALSE(s.needle_cluster_seen);
    // The needle's own plane and every plane it touches stay supported.
    EXPECT_EQ(s.supported_planes.size(), 1u);
    EXPECT_FALSE(sc::has_uncertified_needle(m, s));
    EXPECT_TRUE(sc::has_uncertified_needle(m, sc::Supported{}));
}

TEST(SupportedCellsNeedles, AdjacentNeedlesNeedTheClusterSwitch) {
    const Mesh m = needle_tetrahedron(false);
    bool seen = true;
    EXPECT_EQ(certified(m, false, &seen), 0u);
    EXPECT_FALSE(seen);
    EXPECT_EQ(certified(m, true, &seen), 2u);
    EXPECT_TRUE(seen);
}

TEST(SupportedCellsNeedles, Refusals) {
    Mesh inward = needle_tetrahedron(false);
    for (std::size_t t = 0; t < inward.triangle_count(); ++t)
        std::swap(inward.indices[3 * t + 1], inward.indices[3 * t + 2]);
    Mesh open = needle_tetrahedron(true);
    open.indices.resize(open.indices.size() - 3); // drops (X, Y, Z): the needle's edge Y-X is open
    EXPECT_EQ(certified(inward, true), 0u) << "concave fold between the needles";
    EXPECT_EQ(certified(open, true), 0u) << "needle on an open edge";
}

// The bottom face's ordinary triangle (O, Y, Q) fanned from Q into `pieces` slivers along O-Y.
Mesh needle_tetrahedron_with_crowded_bottom(std::size_t pieces) {
    const Mesh base = needle_tetrahedron(true);
    Mesh m;
    const P3 o{0, 0, 0}, y{0, 1, 0}, q{1 - EPS, 0, 0};
    for (std::size_t i = 0; i < pieces; ++i)
        add_soup_triangle(m, q, along(o, y, double(i) / double(pieces)),
                          along(o, y, double(i + 1) / double(pieces)));
    Mesh rest = base;
    rest.indices.erase(rest.indices.begin(), rest.indices.begin() + 3);
    m.merge(rest);
    return m;
}

TEST(SupportedCellsNeedles, CrowdedTouchedBucketRejectsTheCluster) {
    // 90 slivers and the needle make 91 records: still checked; 91 and the needle are too many.
    EXPECT_EQ(certified(needle_tetrahedron_with_crowded_bottom(90), false), 1u);
    EXPECT_EQ(certified(needle_tetrahedron_with_crowded_bottom(91), false), 0u);
}

// The tetrahedron whose slanted face is split from X to M on edge Y-Z, with the left face split
// at M too. `lift` moves M up by that many f32 units in the last place of z, inside the left
// face's plane, making (X, Y, M) and (X, M, Z) a slight convex fold.
Mesh fold_tetrahedron(int lift, P3 shift = {0, 0, 0}) {
    auto at = [&](P3 p) { return P3{p[0] + shift[0], p[1] + shift[1], p[2] + shift[2]}; };
    const P3 o = at({0, 0, 0}), x = at({1, 0, 0}), y = at({0, 1, 0}), z = at({0, 0, 1});
    const P3 mid = at({0, 0.5, 0.5 + lift * 0x1p-24});
    Mesh m;
    add_soup_triangle(m, o, y, x);
    add_soup_triangle(m, o, x, z);
    add_soup_triangle(m, o, z, mid);
    add_soup_triangle(m, o, mid, y);
    add_soup_triangle(m, x, y, mid);
    add_soup_triangle(m, x, mid, z);
    return m;
}

TEST(SupportedCellsFolds, LiftedApexMakesAFoldPair) {
    const auto flat = c::buckets::build(fold_tetrahedron(0));
    const auto lifted = c::buckets::build(fold_tetrahedron(1));
    ASSERT_EQ(lifted.size(), 4u);
    EXPECT_TRUE(sc::find_with_policy(flat, true, true).fold_planes.empty());
    const auto s = sc::find_with_policy(lifted, true, true);
    ASSERT_EQ(s.fold_planes.size(), 1u);
    ASSERT_EQ(s.fold_neighbor_planes.size(), 4u);
    // Two consecutive neighbours are the left face's two triangles.
    const c::PlaneKey left{-1000, 0, 0, 0};
    int consecutive_left = 0;
    for (int e = 0; e < 4; ++e)
        consecutive_left +=
            s.fold_neighbor_planes[e] == left && s.fold_neighbor_planes[(e + 1) % 4] == left;
    EXPECT_EQ(consecutive_left, 1);
    EXPECT_EQ(s.supported_planes.size(), 4u);
    EXPECT_TRUE(sc::find_with_policy(lifted, false, true).fold_planes.empty());
}

TEST(SupportedCellsFolds, TaggedPairIsNoFold) {
    Mesh m = fold_tetrahedron(1);
    // Only the pair's first triangle keeps its tag (the others fit none of their vertices).
    m.plane_tags = std::vector<std::array<double, 4>>(m.triangle_count(), {0, 0, 0, 7});
    const double r = 1 / std::sqrt(3.0);
    (*m.plane_tags)[4] = {r, r, r, r};
    ASSERT_TRUE(c::buckets::build(m).at(c::buckets::key_of({r, r, r}, r)).front().plane_tag);
    const auto map = c::buckets::build(m);
    EXPECT_TRUE(sc::find_with_policy(map, true, true).fold_planes.empty());
}

TEST(SupportedCellsFolds, FourNeighbourPlanesRejectTheFold) {
    // A unit cube whose top corner (1, 1, 1) is lifted by one f32 unit: its top pair folds, but
    // the four outer edges border four different side planes.
    Mesh m;
    const float up = std::nextafter(1.0f, 2.0f);
    auto corner = [&](int i) -> P3 {
        return {double(i & 1), double((i >> 1) & 1),
                (i & 4) ? ((i & 3) == 3 ? double(up) : 1.0) : 0.0};
    };
    static constexpr int QUADS[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                        {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& q : QUADS) {
        add_soup_triangle(m, corner(q[0]), corner(q[1]), corner(q[2]));
        add_soup_triangle(m, corner(q[0]), corner(q[2]), corner(q[3]));
    }
    const auto map = c::buckets::build(m);
    const auto& top = map.at(c::buckets::key_of({0, 0, 1}, 1.0));
    ASSERT_EQ(top.size(), 2u);
    EXPECT_TRUE(sc::healthy_fold_boundary(top[0], top[1]));
    EXPECT_TRUE(sc::find_with_policy(map, true, true).fold_planes.empty());
}

TEST(SupportedCellsFolds, EdgeOfThreeTrianglesStopsFoldsButNotNeedles) {
    Mesh m = fold_tetrahedron(1);
    m.merge(needle_tetrahedron(true, {5, 0, 0}));
    add_soup_triangle(m, {0, 0, 0}, {0, 0, 1}, {-1, -1, 0.5}); // a fin on edge O-Z
    const auto s = sc::find_with_policy(c::buckets::build(m), true, true);
    EXPECT_TRUE(s.fold_planes.empty());
    EXPECT_EQ(s.certified_needles.size(), 1u);
}

TEST(SupportedCells, NothingToSupportGivesTheEmptyRecord) {
    const auto map = c::buckets::build(fold_tetrahedron(1));
    const auto s = sc::find_with_policy(map, false, true);
    EXPECT_TRUE(s.fold_planes.empty() && s.supported_planes.empty() &&
                s.certified_needles.empty() && !s.needle_cluster_seen);
}

TEST(SupportedCells, AKeptRegisterAnswersEverySearchAsAFreshOne) {
    // Needles alone, clusters, a crowded bucket the overlap check refuses, folds beside a needle
    // and a fin that stops the folds: each map searched under every switch, twice over, with
    // one register kept through all of them.
    Mesh folds_and_needle = fold_tetrahedron(1);
    folds_and_needle.merge(needle_tetrahedron(true, {5, 0, 0}));
    Mesh fin = folds_and_needle;
    add_soup_triangle(fin, {0, 0, 0}, {0, 0, 1}, {-1, -1, 0.5});
    const Mesh meshes[] = {needle_tetrahedron(true), needle_tetrahedron(false),
                           needle_tetrahedron_with_crowded_bottom(92), folds_and_needle, fin};
    const bool switches[][2] = {{true, true}, {false, true}, {true, false}, {false, false}};
    for (std::size_t i = 0; i < std::size(meshes); ++i) {
        const auto map = c::buckets::build(meshes[i]);
        std::shared_ptr<sc::Register> kept;
        for (int round = 0; round < 2; ++round)
            for (const auto& [fold, cluster] : switches) {
                const sc::Supported fresh = sc::find_with_policy(map, fold, cluster);
                const sc::Supported again = sc::find_with_policy(map, fold, cluster, &kept);
                EXPECT_EQ(again.fold_planes, fresh.fold_planes) << i;
                EXPECT_EQ(again.fold_neighbor_planes, fresh.fold_neighbor_planes) << i;
                EXPECT_EQ(again.supported_planes, fresh.supported_planes) << i;
                EXPECT_EQ(again.certified_needles, fresh.certified_needles) << i;
                EXPECT_EQ(again.needle_cluster_seen, fresh.needle_cluster_seen) << i;
            }
        EXPECT_NE(kept, nullptr) << i;
    }
    // Not vacuous: the maps give needles and folds.
    EXPECT_EQ(
        sc::find_with_policy(c::buckets::build(folds_and_needle), true, true).fold_planes.size(),
        1u);
    EXPECT_EQ(
        sc::find_with_policy(c::buckets::build(meshes[0]), false, false).certified_needles.size(),
        1u);
}

TEST(NeedleAudit, NeedleRuleTable) {
    struct Case {
        const char* name;
        double longest, shortest;
        bool needle;
    };
    // Isosceles triangles with two sides `longest` and a base `shortest`.
    const Case cases[] = {
        {"1, 1, 0.0001", 1.0, 0.0001, true},
        {"1, 1, 0.00013", 1.0, 0.00013, false},
        {"1.9, 1.9, 0.0002", 1.9, 0.0002, false},
        {"2.1, 2.1, 0.0002", 2.1, 0.0002, true},
    };
    for (const Case& k : cases) {
        const double h = std::sqrt(k.longest * k.longest - k.shortest * k.shortest / 4);
        EXPECT_EQ(sc::is_needle({0, 0, 0}, {k.shortest, 0, 0}, {k.shortest / 2, h, 0}), k.needle)
            << k.name;
    }
}

std::vector<c::PlaneTri> strip(std::size_t n) {
    std::vector<c::PlaneTri> out;
    for (std::size_t k = 0; k < n; ++k) {
        const double x = double(k);
        out.push_back({std::nullopt, {x, 0, 0}, {x + 1, 0, 0}, {x, 1, 0}, {0, 0, 1}});
    }
    return out;
}

TEST(NeedleAudit, NonoverlappingTable) {
    const c::PlaneTri up{std::nullopt, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const c::PlaneTri down_opposite{std::nullopt, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 0, -1}};
    const c::PlaneTri down_same_side{std::nullopt, {1, 0, 0}, {0, 1, 0}, {0.2, 0.2, 0}, {0, 0, -1}};
    const c::PlaneTri wall{std::nullopt, {0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, -1, 0}};
    struct Case {
        const char* name;
        std::vector<c::PlaneTri> records;
        bool ok;
    };
    const Case cases[] = {
        {"empty", {}, false},
        {"91 touching at corners", strip(91), true},
        {"92", strip(92), false},
        {"opposite windings, opposite sides", {up, down_opposite}, true},
        {"opposite windings, same side", {up, down_same_side}, false},
        {"same triangle twice", {up, up}, false},
        {"wall seen from above", {up, wall}, false},
    };
    for (const Case& k : cases) EXPECT_EQ(sc::nonoverlapping(k.records), k.ok) << k.name;
}

TEST(NeedleAudit, MalformedMeshesAreRejectedWhateverIsCertified) {
    const Mesh good = needle_tetrahedron(true);
    const auto s = sc::find_with_policy(c::buckets::build(good), false, false);
    ASSERT_FALSE(sc::has_uncertified_needle(good, s));
    Mesh incomplete = good, beyond = good, infinite = good;
    incomplete.indices.push_back(0);
    beyond.indices[4] = 1000;
    infinite.positions[0] = std::numeric_limits<float>::infinity();
    EXPECT_TRUE(sc::has_uncertified_needle(incomplete, s));
    EXPECT_TRUE(sc::has_uncertified_needle(beyond, s));
    EXPECT_TRUE(sc::has_uncertified_needle(infinite, s));
}

TEST(NeedleAudit, TriangleKeysReadNegativeZeroAsZeroAndKeepVertexOrder) {
    const P3 a{-0.0, 0, 0}, b{1, 0, 0}, cc{1, 1e-5, 0};
    EXPECT_EQ(sc::triangle_key(a, b, cc), sc::triangle_key({0.0, 0, 0}, b, cc));
    EXPECT_NE(sc::triangle_key(a, b, cc), sc::triangle_key(b, cc, a));
}

TEST(NeedleAudit, AppendMeshCopiesUnweldedWithFirstCornerNormals) {
    Mesh src;
    src.add_vertex({0, 0, 0}, {0, 0, 1});
    src.add_vertex({1, 0, 0}, {1, 0, 0});
    src.add_vertex({1, 1, 0}, {0, 1, 0});
    src.add_vertex({0, 1, 0}, {0, 0, -1});
    src.indices = {0, 1, 2, 2, 3, 0};
    Mesh dst;
    ASSERT_TRUE(sc::append_mesh(dst, src));
    EXPECT_EQ(dst.vertex_count(), 6u);
    EXPECT_EQ(dst.indices, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ((std::array{dst.normals[3 * k], dst.normals[3 * k + 1], dst.normals[3 * k + 2]}),
                  (std::array{0.0f, 0.0f, 1.0f}));
        EXPECT_EQ(
            (std::array{dst.normals[9 + 3 * k], dst.normals[10 + 3 * k], dst.normals[11 + 3 * k]}),
            (std::array{0.0f, 1.0f, 0.0f}));
    }
}

TEST(NeedleAudit, AppendMeshRefusesASourceNamingMissingVertices) {
    Mesh src;
    src.add_vertex({0, 0, 0}, {0, 0, 1});
    src.indices = {0, 0, 7};
    Mesh dst;
    EXPECT_DEBUG_DEATH(
        {
            const bool ok = sc::append_mesh(dst, src);
            EXPECT_FALSE(ok);
        },
        "set-aside mesh");
    EXPECT_TRUE(dst.positions.empty() && dst.indices.empty());
}

} // namespace
