// The exact triangle-triangle intersection: the plane-interval cases, crossing, touching,
// separated and coplanar pairs, the near band and the scoped parallel certificate with its budget
// unit, and pairs with a non-finite corner.
#include <limits>
#include <optional>
#include <variant>

#include <gtest/gtest.h>

#include "kernel/fixed/materialize.hpp"
#include "kernel/tritri.hpp"
#include "tessik/geometry/kernel/budget.hpp"

namespace {

using namespace tessik::geometry::kernel;
using namespace tessik::geometry::kernel::tritri;

const Tri FLAT = {{{0, 0, 0}, {4, 0, 0}, {0, 4, 0}}};

Tri lifted(const Tri& t, double dz) {
    Tri out = t;
    for (Point3& c : out) c[2] += dz;
    return out;
}

Point3 rounded(const ImplicitPoint& p) {
    const auto r = fixed::materialize::point_to_f64(p);
    EXPECT_TRUE(r.has_value());
    return r.value_or(Point3{});
}

class TriTri : public ::testing::Test {
protected:
    void SetUp() override { budget::load_values(budget::ThreadValues{}); }
    void TearDown() override { budget::load_values(budget::ThreadValues{}); }
};

TEST_F(TriTri, PlaneIntervalCases) {
    // Corner heights over the plane z = 0 of FLAT give every case.
    struct Case {
        const char* name;
        Tri t;
        std::size_t tag;
    };
    const Case cases[] = {
        {"all above", {{{0, 0, 1}, {1, 0, 2}, {0, 1, 3}}}, 0},
        {"one corner touching", {{{0, 0, 0}, {1, 0, 2}, {0, 1, 3}}}, 1},
        {"two corners on the plane", {{{0, 0, 0}, {1, 0, 0}, {0, 1, 3}}}, 2},
        {"one on, the others apart", {{{0, 0, 0}, {1, 0, -1}, {0, 1, 3}}}, 2},
        {"lone corner below", {{{0, 0, 1}, {1, 0, -1}, {0, 1, 3}}}, 2},
        {"in the plane", {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}}, 3},
    };
    for (const Case& c : cases) EXPECT_EQ(plane_interval(c.t, FLAT).index(), c.tag) << c.name;

    // The line of each line-plane point starts at the lone corner.
    const Tri lone = cases[4].t;
    const auto segment = std::get<SegmentHit>(plane_interval(lone, FLAT));
    const auto& p = std::get<Lpi>(segment.p);
    const auto& q = std::get<Lpi>(segment.q);
    EXPECT_EQ(p.p, lone[1]);
    EXPECT_EQ(p.q, lone[2]);
    EXPECT_EQ(q.p, lone[1]);
    EXPECT_EQ(q.q, lone[0]);
    const auto mixed = std::get<SegmentHit>(plane_interval(cases[3].t, FLAT));
    EXPECT_EQ(std::get<Explicit>(mixed.p).p, (Point3{0, 0, 0}));
    EXPECT_EQ(std::get<Lpi>(mixed.q).p, cases[3].t[1]);
}

TEST_F(TriTri, CrossingPairGivesTheSegmentAlongTheNormalsCross) {
    // Upright in y = 1: it cuts z = 0 from x = 1.5 to 2.5, inside FLAT; d = nA x nB runs along +x.
    const Tri upright = {{{1, 1, -1}, {3, 1, -1}, {2, 1, 1}}};
    const auto hit = tri_tri_intersection_scoped(FLAT, upright, std::nullopt);
    ASSERT_TRUE(std::holds_alternative<SegmentHit>(hit));
    EXPECT_EQ(rounded(std::get<SegmentHit>(hit).p), (Point3{1.5, 1, 0}));
    EXPECT_EQ(rounded(std::get<SegmentHit>(hit).q), (Point3{2.5, 1, 0}));
    // Clipped by FLAT's hypotenuse x + y = 4 when the upright reaches past it.
    const Tri past = {{{1, 1, -1}, {5, 1, -1}, {3, 1, 1}}};
    const auto clipped = tri_tri_intersection_scoped(FLAT, past, std::nullopt);
    ASSERT_TRUE(std::holds_alternative<SegmentHit>(clipped));
    EXPECT_EQ(rounded(std::get<SegmentHit>(clipped).p), (Point3{2, 1, 0}));
    EXPECT_EQ(rounded(std::get<SegmentHit>(clipped).q), (Point3{3, 1, 0}));
}

TEST_F(TriTri, OutcomeTable) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        Tri b;
        std::size_t tag;
    };
    const Case cases[] = {
        {"upright above", {{{1, 1, 4}, {3, 1, 4}, {2, 1, 6}}}, 0},
        {"planes cross beside the triangle", {{{5, 5, -1}, {7, 5, -1}, {6, 5, 1}}}, 0},
        {"corner touching the inside", {{{1, 1, 0}, {2, 1, 1}, {1, 2, 1}}}, 1},
        {"same plane", {{{1, 1, 0}, {2, 1, 0}, {1, 2, 0}}}, 3},
        {"within the 2^-13 floor", lifted({{{1, 1, 0}, {2, 1, 0}, {1, 2, 0}}}, 1e-5), 3},
        {"parallel, beyond the band", lifted({{{1, 1, 0}, {2, 1, 0}, {1, 2, 0}}}, 1e-3), 0},
        {"non-finite corner", {{{1, 1, -1}, {3, 1, -1}, {nan, 1, 1}}}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tri_tri_intersection_scoped(FLAT, c.b, std::nullopt).index(), c.tag) << c.name;
    const auto touch = tri_tri_intersection_scoped(FLAT, cases[2].b, std::nullopt);
    ASSERT_TRUE(std::holds_alternative<PointHit>(touch));
    EXPECT_EQ(rounded(std::get<PointHit>(touch).point), (Point3{1, 1, 0}));
}

// 0.01 apart is beyond the pair's own band but inside the band of a scope of 10^5, whose exact
// normals prove parallel: coplanar for one budget unit, and left to the plane intervals when the
// budget refuses the unit.
TEST_F(TriTri, ScopedParallelCertificate) {
    const Tri b = lifted({{{1, 1, 0}, {2, 1, 0}, {1, 2, 0}}}, 0.01);
    const NearBand scope{1e5, 1e5, 1e5};
    EXPECT_TRUE(
        std::holds_alternative<NoIntersection>(tri_tri_intersection_scoped(FLAT, b, std::nullopt)));
    EXPECT_EQ(budget::current_values().count, 0u);
    EXPECT_TRUE(std::holds_alternative<Coplanar>(tri_tri_intersection_scoped(FLAT, b, scope)));
    EXPECT_EQ(budget::current_values().count, 1u);
    // Tilted by 0.01 over its width: within the band, but not parallel.
    Tri tilted = b;
    tilted[1][2] += 0.005;
    EXPECT_TRUE(
        std::holds_alternative<NoIntersection>(tri_tri_intersection_scoped(FLAT, tilted, scope)));

    budget::ThreadValues tripped;
    tripped.count = 3;
    tripped.op_cap = 3;
    budget::load_values(tripped);
    EXPECT_TRUE(
        std::holds_alternative<NoIntersection>(tri_tri_intersection_scoped(FLAT, b, scope)));
    EXPECT_EQ(budget::current_values().count, 3u);
}

} // namespace
