// The public planar polygon calls: the non-zero union reads rings as given (holes that turn
// against their outer ring stay holes, same-turning rings fill), orients its output, merges
// overlaps, splits pinched pieces and drops what covers nothing; the triangulation of a ring
// with a hole.
#include "tessik/geometry/polygon2d.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

using namespace tessik::geometry;
using namespace tessik::geometry::polygon2d;

Ring rect(double x0, double y0, double x1, double y1) {
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

Ring reversed(Ring r) {
    std::reverse(r.begin(), r.end());
    return r;
}

double area(const Ring& r) {
    double sum = 0.0;
    for (std::size_t i = 0; i < r.size(); ++i) {
        const Vec2d &a = r[i], &b = r[(i + 1) % r.size()];
        sum += a.x * b.y - b.x * a.y;
    }
    return sum / 2;
}

struct UnionCase {
    const char* name;
    std::vector<Ring> rings;
    // Per shape: the signed area of each ring.
    std::vector<std::vector<double>> areas;
};

class Polygon2dUnion : public testing::TestWithParam<UnionCase> {};

TEST_P(Polygon2dUnion, ShapesAndOrientation) {
    const UnionCase& c = GetParam();
    const std::vector<Shape> shapes = nonzero_union(c.rings);
    std::vector<std::vector<double>> got;
    for (const Shape& s : shapes) {
        auto& areas = got.emplace_back();
        for (const Ring& r : s) areas.push_back(area(r));
    }
    std::sort(got.begin(), got.end());
    std::vector<std::vector<double>> want = c.areas;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
}

const Ring NAN_RING{{0, 0}, {1, 0}, {std::numeric_limits<double>::quiet_NaN(), 1}};

INSTANTIATE_TEST_SUITE_P(
    Rings, Polygon2dUnion,
    testing::Values(
        UnionCase{"clockwise_square_turns", {reversed(rect(0, 0, 2, 2))}, {{4}}},
        UnionCase{"hole_against_outer", {rect(0, 0, 3, 3), reversed(rect(1, 1, 2, 2))}, {{9, -1}}},
        UnionCase{"hole_against_clockwise_outer",
                  {reversed(rect(0, 0, 3, 3)), rect(1, 1, 2, 2)},
                  {{9, -1}}},
        // Turning alike, the inner ring winds twice: still covered, no hole.
        UnionCase{"same_turning_inner_fills", {rect(0, 0, 3, 3), rect(1, 1, 2, 2)}, {{9}}},
        UnionCase{"overlap_merges", {rect(0, 0, 2, 2), rect(1, 1, 3, 3)}, {{7}}},
        UnionCase{"corner_touch_stays_apart", {rect(0, 0, 1, 1), rect(1, 1, 2, 2)}, {{1}, {1}}},
        UnionCase{"collinear_covers_nothing", {{{0, 0}, {1, 1}, {2, 2}}}, {}},
        UnionCase{"cancelling_windings", {rect(0, 0, 1, 1), reversed(rect(0, 0, 1, 1))}, {}},
        UnionCase{"not_finite", {rect(0, 0, 1, 1), NAN_RING}, {}}, UnionCase{"nothing", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Polygon2dTriangulate, RingWithHoleGivesCounterClockwiseTrianglesCoveringIt) {
    // Outer 3 x 3 counter-clockwise, hole 1 x 1 clockwise from point 4.
    const std::vector<double> xy{0, 0, 3, 0, 3, 3, 0, 3, 1, 1, 1, 2, 2, 2, 2, 1};
    const std::vector<std::size_t> holes{4};
    const auto triangles = triangulate(xy, holes);
    ASSERT_TRUE(triangles.has_value()) << triangles.error();
    ASSERT_EQ(triangles->size() % 3, 0u);
    double covered = 0.0;
    for (std::size_t i = 0; i < triangles->size(); i += 3) {
        const auto p = [&](std::size_t k) {
            return Vec2d{xy[2 * (*triangles)[i + k]], xy[2 * (*triangles)[i + k] + 1]};
        };
        const double a = area(Ring{p(0), p(1), p(2)});
        EXPECT_GT(a, 0.0);
        covered += a;
    }
    EXPECT_DOUBLE_EQ(covered, 8.0);
}

TEST(Polygon2dTriangulate, CrossingRingsFail) {
    // A bow tie: its edges cross.
    const std::vector<double> xy{0, 0, 2, 2, 2, 0, 0, 2};
    EXPECT_FALSE(triangulate(xy, {}).has_value());
}

} // namespace
