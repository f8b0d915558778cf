#include <tessik/clash/tri_mesh.hpp>

#include "test_meshes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tessik::clash {
namespace {

using test::box_mesh;

// n triangles fanned in the unit square's plane z = 0 plus one lifted vertex, so the extent is 1.
TriMesh strip(std::size_t n) {
    std::vector<double> pos;
    std::vector<std::uint32_t> idx;
    for (std::size_t i = 0; i <= n + 1; ++i) {
        pos.insert(pos.end(), {double(i) / double(n + 1), double(i % 2) * 0.5, 0});
    }
    for (std::uint32_t i = 0; i < n; ++i) idx.insert(idx.end(), {i, i + 1, i + 2});
    return TriMesh(pos, idx);
}

TEST(ClashTriMesh, ProbeDivisorGrowsWithTheCubeRootOfTheTriangleCount) {
    const std::pair<std::size_t, std::uint32_t> cases[] = {{0, 1},  {7, 1},   {8, 2},  {63, 2},
                                                           {64, 4}, {511, 4}, {512, 8}};
    for (const auto& [n, l] : cases) {
        EXPECT_EQ(probe_divisor(n), l) << n;
        const TriMesh m = strip(n);
        EXPECT_EQ(m.count(), n);
        if (n > 0) {
            EXPECT_DOUBLE_EQ(m.probe_seed(), m.tree().root()->bounds.max[0] / l) << n;
        }
    }
    EXPECT_EQ(probe_divisor(std::size_t(1) << 62), 1u << 20);
}

TEST(ClashTriMesh, FlatMeshGetsProbeSeedOne) {
    // Every vertex at one point: all extents zero.
    const TriMesh m({2, 2, 2, 2, 2, 2, 2, 2, 2}, {0, 1, 2});
    EXPECT_EQ(m.probe_seed(), 1.0);
    EXPECT_EQ(TriMesh({}, {}).probe_seed(), 1.0);
}

TEST(ClashTriMesh, OutOfRangeIndicesDropTheirTriangles) {
    const TriMesh m({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}, {0, 1, 2, 0, 2, 9});
    EXPECT_EQ(m.count(), 1u);
    EXPECT_EQ(m.indices(), (std::vector<std::uint32_t>{0, 1, 2}));
    // All valid: trailing entries beyond the last triple stay and are never read.
    const TriMesh k({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2, 1});
    EXPECT_EQ(k.count(), 1u);
    EXPECT_EQ(k.indices().size(), 4u);
}

TEST(ClashTriMesh, ContainmentInAClosedCube) {
    const TriMesh cube = box_mesh({0, 0, 0}, {2, 2, 2}).tri_mesh();
    struct Case {
        Vec3 p;
        bool inside;
    };
    const Case cases[] = {{{1, 1, 1}, true},     {{0.1, 1.9, 0.5}, true}, {{3, 1, 1}, false},
                          {{-1, -1, -1}, false}, {{1, 1, 2.5}, false},    {{1, 1, -0.5}, false}};
    for (const auto& c : cases)
        EXPECT_EQ(cube.contains_point(c.p), c.inside) << c.p[0] << " " << c.p[1] << " " << c.p[2];
    // An open surface (the cube without its top) crossed by no ray triangle is never inside.
    auto open = box_mesh({0, 0, 0}, {2, 2, 2});
    open.indices.erase(open.indices.begin() + 6, open.indices.begin() + 12);
    EXPECT_FALSE(open.tri_mesh().contains_point({1, 1, 1}));
    EXPECT_FALSE(TriMesh({}, {}).contains_point({0, 0, 0}));
}

TEST(ClashTriMesh, ClosestPointOnTheSurface) {
    const TriMesh cube = box_mesh({0, 0, 0}, {1, 1, 1}).tri_mesh();
    struct Case {
        Vec3 p;
        double d;
        Vec3 c;
    };
    const Case cases[] = {
        {{0.5, 0.5, 1}, 0, {0.5, 0.5, 1}},          // on the surface
        {{0.5, 0.5, 3}, 2, {0.5, 0.5, 1}},          // above the top face
        {{0.5, 0.2, 0.5}, 0.2, {0.5, 0, 0.5}},      // inside, nearest the y = 0 face
        {{2, 2, 0.5}, std::sqrt(2.0), {1, 1, 0.5}}, // beside an edge
    };
    for (const auto& c : cases) {
        const auto [d, q] = cube.closest_on_surface(c.p);
        EXPECT_NEAR(d, c.d, 1e-12 * std::max(1.0, c.d));
        for (int a = 0; a < 3; ++a) EXPECT_DOUBLE_EQ(q[a], c.c[a]);
    }
    // Far beyond 2^63 probe radii (the seed is 1 here): the full scan gives the exact point.
    const TriMesh tri({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2});
    ASSERT_EQ(tri.probe_seed(), 1.0);
    const auto [far_d, far_q] = tri.closest_on_surface({0.25, 0.5, 1e30});
    EXPECT_EQ(far_d, 1e30);
    EXPECT_EQ(far_q, (Vec3{0.25, 0.5, 0}));
    const auto none = TriMesh({}, {}).closest_on_surface({1, 2, 3});
    EXPECT_EQ(none.first, std::numeric_limits<double>::infinity());
}

TEST(ClashTriMesh, ClosestPointMatchesAFullScan) {
    // A finely split surface: the growing search must agree with checking every triangle.
    test::Mesh m;
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j)
            m.append(box_mesh({i * 1.0, j * 1.0, (i * j) % 3 * 0.2},
                              {i + 0.8, j + 0.8, (i * j) % 3 * 0.2 + 0.5}));
    const TriMesh t = m.tri_mesh();
    std::uint32_t s = 99;
    auto rnd = [&] {
        s = s * 1664525u + 1013904223u;
        return double(s >> 8) / double(1u << 24);
    };
    for (int k = 0; k < 200; ++k) {
        const Vec3 p{rnd() * 8 - 1, rnd() * 8 - 1, rnd() * 4 - 1.5};
        double best = std::numeric_limits<double>::infinity();
        for (std::size_t i = 0; i < t.count(); ++i) {
            const auto c = t.tri(i);
            const Vec3 q = closest_pt_point_triangle(p, c[0], c[1], c[2]);
            best = std::min(best, std::hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]));
        }
        EXPECT_DOUBLE_EQ(t.closest_on_surface(p).first, best);
    }
}

TEST(ClashTriMesh, ClosestPointOnATriangle) {
    const Vec3 a{0, 0, 0}, b{2, 0, 0}, c{0, 2, 0};
    struct Case {
        Vec3 p, want;
    };
    const Case cases[] = {
        {{1, -1, 3}, {1, 0, 0}},         // above the middle of edge ab: its foot
        {{-1, 1, 0}, {0, 1, 0}},         // beside edge ac
        {{2, 2, 0}, {1, 1, 0}},          // beside edge bc
        {{-1, -1, 1}, {0, 0, 0}},        // corner a
        {{5, -1, 0}, {2, 0, 0}},         // corner b
        {{-1, 5, 0}, {0, 2, 0}},         // corner c
        {{0.5, 0.5, -4}, {0.5, 0.5, 0}}, // over the face
    };
    for (const auto& k : cases) {
        const Vec3 q = closest_pt_point_triangle(k.p, a, b, c);
        for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(q[i], k.want[i]);
    }
    const Vec3 d{3, 4, 5};
    EXPECT_EQ(closest_pt_point_triangle({0, 0, 0}, d, d, d), d);
}

TEST(ClashTriMesh, TriangleBoxWithNaNIsNeverFound) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const TriMesh m({0, 0, 0, 1, 0, 0, 0, 1, 0, 5, 5, 5, nan, 6, 5, 5, 6, 6}, {0, 1, 2, 3, 4, 5});
    EXPECT_TRUE(std::isnan(m.tri_bounds(1).min[0]));
    std::vector<std::uint32_t> hits;
    m.tree().query({{-100, -100, -100}, {100, 100, 100}}, hits);
    EXPECT_EQ(hits, (std::vector<std::uint32_t>{0}));
}

} // namespace
} // namespace tessik::clash
