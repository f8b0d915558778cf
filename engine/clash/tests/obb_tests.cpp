#include <tessik/clash/obb.hpp>

#include "test_meshes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace tessik::clash {
namespace {

using test::box_mesh;
using test::Mesh;
using test::turned;

double dot(const Vec3& a, const Vec3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// The half extent of the box along a direction: the half whose axis is parallel to it.
double half_along(const Obb& b, const Vec3& dir) {
    for (int k = 0; k < 3; ++k)
        if (std::fabs(std::fabs(dot(b.axes[k], dir)) - 1) < 1e-9) return b.half[k];
    return -1;
}

TEST(ClashBoxShape, AxisAlignedBoxHasItsAxesAndHalves) {
    const auto obb = detect_obb(box_mesh({1, 2, 3}, {3, 3, 7}).tri_mesh());
    ASSERT_TRUE(obb);
    EXPECT_NEAR(half_along(*obb, {1, 0, 0}), 1.0, 1e-12);
    EXPECT_NEAR(half_along(*obb, {0, 1, 0}), 0.5, 1e-12);
    EXPECT_NEAR(half_along(*obb, {0, 0, 1}), 2.0, 1e-12);
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(obb->center[a], (Vec3{2, 2.5, 5})[a], 1e-12);
}

TEST(ClashBoxShape, TurnedBoxesAreBoxShapes) {
    struct Case {
        Vec3 axis;
        double angle;
    };
    const Case cases[] = {{{0, 0, 1}, 0.3},
                          {{1, 2, 0.5}, 1.1},
                          {{0.2, -0.7, 0.4}, 2.5},
                          {{1, 0, 0}, 3.14159265358979 / 2}};
    for (const auto& c : cases) {
        const Mesh m = turned(box_mesh({0, 0, 0}, {4, 1, 2}), c.axis, c.angle, {2, 0.5, 1});
        const auto obb = detect_obb(m.tri_mesh());
        ASSERT_TRUE(obb) << c.angle;
        // The turned x edge direction is one of the axes, with half 2.
        const Vec3 ex{m.positions[3] - m.positions[0], m.positions[4] - m.positions[1],
                      m.positions[5] - m.positions[2]};
        EXPECT_NEAR(half_along(*obb, {ex[0] / 4, ex[1] / 4, ex[2] / 4}), 2.0, 1e-9) << c.angle;
        std::array<double, 3> halves = {obb->half[0], obb->half[1], obb->half[2]};
        std::sort(halves.begin(), halves.end());
        EXPECT_NEAR(halves[0], 0.5, 1e-9);
        EXPECT_NEAR(halves[1], 1.0, 1e-9);
        for (int a = 0; a < 3; ++a) EXPECT_NEAR(obb->center[a], (Vec3{2, 0.5, 1})[a], 1e-9);
    }
}

TEST(ClashBoxShape, ShapesThatAreNotBoxes) {
    Mesh bent = box_mesh({0, 0, 0}, {1, 1, 1});
    bent.positions[3 * 7 + 2] += 0.05; // corner (1, 1, 1) lifted off the top face
    Mesh flat;
    flat.positions = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    flat.indices = {0, 1, 2, 0, 2, 3};
    const std::pair<const char*, Mesh> cases[] = {
        {"triangular prism", test::prism_mesh(2)},
        {"bent face", bent},
        {"flat rectangle", flat},
        {"no triangles", Mesh{}},
    };
    for (const auto& [name, m] : cases) EXPECT_FALSE(detect_obb(m.tri_mesh())) << name;
}

TEST(ClashBoxShape, ASliverAlongAnEdgeIsIgnored) {
    Mesh m = box_mesh({0, 0, 0}, {2, 1, 1});
    // A needle along the bottom front edge, its third corner barely off the edge.
    const auto base = std::uint32_t(m.positions.size() / 3);
    m.positions.insert(m.positions.end(), {0, 0, 0, 2, 0, 0, 1, 1e-7, 1e-7});
    m.indices.insert(m.indices.end(), {base, base + 1, base + 2});
    const auto obb = detect_obb(m.tri_mesh());
    ASSERT_TRUE(obb);
    EXPECT_NEAR(half_along(*obb, {1, 0, 0}), 1.0, 1e-12);
}

Obb aligned(Vec3 c, Vec3 h) {
    return {c, {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, h};
}

TEST(ClashBoxShape, OrientedBoxPenetration) {
    // Identical boxes: twice the smallest half, along one of A's axes.
    auto same = obb_penetration(aligned({0, 0, 0}, {1, 0.25, 2}), aligned({0, 0, 0}, {1, 0.25, 2}));
    ASSERT_TRUE(same);
    EXPECT_DOUBLE_EQ(same->first, 0.5);
    EXPECT_DOUBLE_EQ(std::fabs(same->second[1]), 1.0);
    // Face to face: depth 0.
    auto touch = obb_penetration(aligned({0, 0, 0}, {1, 1, 1}), aligned({2, 0.3, 0}, {1, 1, 1}));
    ASSERT_TRUE(touch);
    EXPECT_EQ(touch->first, 0.0);
    // Apart: absent.
    EXPECT_FALSE(obb_penetration(aligned({0, 0, 0}, {1, 1, 1}), aligned({2.5, 0, 0}, {1, 1, 1})));
    // A box turned 45 degrees about z whose corner dips 0.2 into the first box along x.
    const double r = std::sqrt(0.5);
    Obb b{{1 + std::sqrt(2.0) - 0.2, 0, 0}, {{{r, r, 0}, {-r, r, 0}, {0, 0, 1}}}, {1, 1, 1}};
    auto diag = obb_penetration(aligned({0, 0, 0}, {1, 1, 1}), b);
    ASSERT_TRUE(diag);
    EXPECT_NEAR(diag->first, 0.2, 1e-12);
    EXPECT_NEAR(std::fabs(diag->second[0]), 1.0, 1e-12);
}

TEST(ClashBoxShape, PiercesAlong) {
    const Obb wall = aligned({0, 0, 0}, {5, 0.15, 1.5});
    const Obb thin = aligned({0.3, 0, 0.2}, {0.1, 1, 0.1});     // long along y, through the wall
    const Obb stub = aligned({0.3, 0.3, 0.2}, {0.1, 0.3, 0.1}); // enters from one side only
    auto d = [](const Obb& a, const Obb& b) {
        return Vec3{b.center[0] - a.center[0], b.center[1] - a.center[1],
                    b.center[2] - a.center[2]};
    };
    EXPECT_TRUE(pierces_along(thin, wall, d(thin, wall)));
    EXPECT_FALSE(pierces_along(wall, thin, d(wall, thin)));
    EXPECT_FALSE(pierces_along(stub, wall, d(stub, wall)));
}

} // namespace
} // namespace tessik::clash
