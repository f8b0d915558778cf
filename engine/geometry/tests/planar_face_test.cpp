/*
 * Checks the planar-face geometry functions bottom up: polygon normals, projection into a plane,
 * quad splitting and ear clipping, the sliver and lost-corner measures, and finally
 * triangulate_planar_face, which returns either an index list or an error. Literal coordinates go
 * in, and results are compared with hand-computed values, exact index lists or full error
 * messages. Where several triangulations would be right, the winding helper judges the result by
 * signed area against a normal instead of by its indices. The tests share no state and can run in
 * any order.
 */
#include "triangulation.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace tessik::geometry;
using namespace tessik::geometry::triangulation;

namespace {

using Face = std::vector<Vec3d>;
using U32 = std::vector<std::uint32_t>;
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Compares with an absolute tolerance per component, which suits the unit-sized vectors and small
// coordinates used here. The label names the table row in a failure, and the remaining rows still
// run.
void expect_near(Vec3d a, Vec3d b, const char* what) {
    EXPECT_NEAR(a.x, b.x, 1e-12) << what;
    EXPECT_NEAR(a.y, b.y, 1e-12) << what;
    EXPECT_NEAR(a.z, b.z, 1e-12) << what;
}

// Sum of the triangles' vector areas projected on the face normal, and whether every triangle
// turns the way of the ring (none inverted).
struct Winding {
    double area = 0.0;
    // Stays true for an empty triangle list, so it proves coverage only together with the area.
    bool all_positive = true;
};
// Expects a unit normal, since any other length would scale the areas, and a list whose size is a
// multiple of three, since each step reads three indices.
Winding winding(const std::vector<Vec3d>& pts, const U32& tris, Vec3d normal) {
    Winding w;
    for (std::size_t t = 0; t < tris.size(); t += 3) {
        const Vec3d a = pts[tris[t]], b = pts[tris[t + 1]], c = pts[tris[t + 2]];
        // Signed: a triangle turning against the normal subtracts its area, so overlaps cannot be
        // hidden by adding up absolute values.
        const double s = 0.5 * dot(cross(b - a, c - a), normal);
        w.area += s;
        // The strict comparison makes a zero-area triangle clear the flag as well, not just an
        // inverted one.
        w.all_positive = w.all_positive && s > 0.0;
    }
    return w;
}

// Rings without area must fall back to +z rather than a zero or NaN vector. The dart shows why the
// whole ring has to count: its first three corners give a cross product of -4 in z, while the sum
// over the ring is +12, twice its area of 6.
TEST(PlanarFace, PolygonNormalTable) {
    const struct {
        const char* name;
        Face points;
        Vec3d expected;
    } cases[] = {
        {"two points", {{0, 0, 0}, {1, 0, 0}}, {0, 0, 1}},
        {"collinear triangle", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {0, 0, 1}},
        {"triangle in x-z", {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {0, -1, 0}},
        {"square facing -z", {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}}, {0, 0, -1}},
        {"dart quad takes Newell's normal",
         {{0, 0, 0}, {2, 1, 0}, {4, 0, 0}, {2, 4, 0}},
         {0, 0, 1}},
        {"pentagon by Newell", {{0, 0, 5}, {2, 0, 5}, {3, 1, 5}, {1, 3, 5}, {0, 2, 5}}, {0, 0, 1}},
    };
    for (const auto& c : cases) expect_near(calculate_polygon_normal(c.points), c.expected, c.name);
}

TEST(PlanarFace, ProjectionFrame) {
    const Face square = {{1, 1, 3}, {2, 1, 3}, {2, 2, 3}, {1, 2, 3}};
    const auto p = project_to_2d(square, {0, 0, 1});
    // The frame is right-handed: u x v = (0, 1, 0) x (-1, 0, 0) = (0, 0, 1), the normal passed in.
    expect_near(p.u, {0, 1, 0}, "u");
    expect_near(p.v, {-1, 0, 0}, "v");
    expect_near(p.origin, {1, 1, 3}, "origin");
    ASSERT_EQ(p.points.size(), 4u);
    // Corner 1 minus the origin is (1, 0, 0), whose dot products with u and v are 0 and -1.
    EXPECT_EQ(p.points[1], (Vec2d{0, -1}));
    EXPECT_EQ(p.points[3], (Vec2d{1, 0}));
    // A ring counter-clockwise about the normal stays counter-clockwise in (u, v).
    double a = 0;
    // Shoelace sum, twice the signed area, with the modulo closing the ring; the unit square gives
    // 2.
    for (std::size_t i = 0; i < 4; ++i) a += cross(p.points[i], p.points[(i + 1) % 4]);
    EXPECT_GT(a, 0.0);

    const auto empty = project_to_2d(Face{}, {0, 0, 1});
    EXPECT_TRUE(empty.points.empty());
    expect_near(empty.u, {0, 0, 0}, "empty u");
}

TEST(PlanarFace, ProjectionWithAGivenBasis) {
    const Face points = {{1, 2, 3}, {4, 2, 3}, {1, 2, 7}};
    // Here u is the z axis and v the x axis, so the offset (3, 0, 0) becomes (0, 3) and (0, 0, 4)
    // becomes (4, 0).
    const auto p = project_to_2d_with_basis(points, {1, 2, 3}, {0, 0, 1}, {1, 0, 0});
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[0], (Vec2d{0, 0}));
    EXPECT_EQ(p[1], (Vec2d{0, 3}));
    EXPECT_EQ(p[2], (Vec2d{4, 0}));
    EXPECT_TRUE(project_to_2d_with_basis(Face{}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}).empty());
}

TEST(PlanarFace, QuadSplitAndAxisEarcut) {
    EXPECT_EQ(quad_split_3d({0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}),
              (std::array<std::uint32_t, 6>{0, 1, 2, 0, 2, 3}));
    // Corner 1 is reflex, so the diagonal 0-2 would run outside the dart and invert triangle 0, 1,
    // 2. Splitting along 1-3 gives two triangles of area 3 each.
    EXPECT_EQ(quad_split_3d({0, 0, 0}, {2, 1, 0}, {4, 0, 0}, {2, 4, 0}),
              (std::array<std::uint32_t, 6>{1, 2, 3, 1, 3, 0}));

    // Normal (1, 1, 0): the tie drops y, so the ring is clipped in (x, z) and rewound to match.
    const Face wall = {{0, 0, 0}, {1, -1, 0}, {1, -1, 1}, {0.5, -0.5, 0.4}, {0, 0, 1}};
    const auto tris = axis_earcut(wall, {1, 1, 0});
    ASSERT_TRUE(tris.has_value());
    ASSERT_EQ(tris->size(), 9u);
    // The ring's own normal points along (-1, -1, 0), opposite to the argument above, so the loop
    // demands triangles that follow the ring's turn and not the sign of the normal passed.
    const Vec3d n = calculate_polygon_normal(wall);
    for (std::size_t t = 0; t < tris->size(); t += 3) {
        const Vec3d a = wall[(*tris)[t]], b = wall[(*tris)[t + 1]], c = wall[(*tris)[t + 2]];
        EXPECT_GT(dot(cross(b - a, c - a), n), 0.0);
    }
}

TEST(PlanarFace, ZeroAreaTrianglesAndLostCorners) {
    const Face ring = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}};
    // Corners 0, 1 and 2 lie on y = 0, so just the first triple has no area.
    EXPECT_EQ(zero_area_triangles(ring, std::vector<std::size_t>{0, 1, 2, 0, 2, 3, 0, 3, 4}), 1u);
    // An incomplete triple counts as nothing.
    EXPECT_EQ(zero_area_triangles(ring, std::vector<std::size_t>{0, 1}), 0u);

    EXPECT_EQ(corners_losing_an_edge(Face{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}),
              std::vector<bool>(4, false));
    // A spike from corner 2 out to 3 and back to 4 (= 2): no triangle uses its edges. Which copy
    // of (4, 2) the triangles use decides whether corner 1 or 5 loses an edge too.
    const Face spiked = {{0, 0, 0}, {4, 0, 0}, {4, 2, 0}, {6, 2, 0},
                         {4, 2, 0}, {4, 4, 0}, {0, 4, 0}};
    const auto flags = corners_losing_an_edge(spiked);
    ASSERT_EQ(flags.size(), 7u);
    EXPECT_TRUE(flags[2] && flags[3] && flags[4]);
    EXPECT_FALSE(flags[0] || flags[6]);
}

TEST(PlanarFace, TriangulationTable) {
    const struct {
        const char* name;
        Face outer;
        std::vector<Face> holes;
        U32 expected; // empty: only judged by winding and area
        // Outer area less the holes that count: the L is 4 x 1 + 1 x 2 = 6, and the square with a
        // unit hole is 16 - 1 = 15.
        double area;
    } cases[] = {
        {"triangle", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {}, {0, 1, 2}, 0.5},
        {"quad", {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}, {}, {0, 1, 2, 0, 2, 3}, 1.0},
        {"vertical L face",
         {{0, 0, 0}, {0, 4, 0}, {0, 4, 1}, {0, 1, 1}, {0, 1, 3}, {0, 0, 3}},
         {},
         {},
         6.0},
        {"face with a hole",
         {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}},
         {{{1, 1, 0}, {1, 2, 0}, {2, 2, 0}, {2, 1, 0}}},
         {},
         15.0},
        {"short hole ignored",
         {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}},
         {{{1, 1, 0}, {2, 2, 0}}},
         {0, 1, 2, 0, 2, 3},
         16.0},
    };
    for (const auto& c : cases) {
        const auto r = triangulate_planar_face(c.outer, c.holes);
        ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message();
        if (!c.expected.empty()) {
            EXPECT_EQ(*r, c.expected) << c.name;
        }
        // Returned indices number the outer corners first, then those of the holes in order, so
        // the points must be joined in that same order. Holes with fewer than three points take no
        // part.
        std::vector<Vec3d> pts(c.outer);
        for (const auto& h : c.holes)
            if (h.size() >= 3) pts.insert(pts.end(), h.begin(), h.end());
        const auto w = winding(pts, *r, calculate_polygon_normal(c.outer));
        EXPECT_TRUE(w.all_positive) << c.name;
        EXPECT_NEAR(w.area, c.area, 1e-9 * c.area) << c.name;
    }
}

TEST(PlanarFace, CollinearCornersPreferTheTriangulationWithFewerSlivers) {
    // Collinear corners make zero-area triangles possible; whichever triangulation is chosen
    // holds no more of them than the other and covers the face.
    const Face face = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {3, 1, 0}, {0, 1, 0}};
    const auto r = triangulate_planar_face(face, {});
    ASSERT_TRUE(r.has_value());
    // The sliver count is called with std::size_t indices, while the triangulation returns 32-bit
    // ones.
    const std::vector<std::size_t> as_size(r->begin(), r->end());
    // A fan from corner 0 would hold two slivers, (0, 1, 2) and (0, 2, 3); a fan from corner 5
    // covers the same face with none.
    EXPECT_EQ(zero_area_triangles(face, as_size), 0u);
    const auto w = winding(face, *r, {0, 0, 1});
    EXPECT_NEAR(w.area, 3.0, 1e-12);
}

TEST(PlanarFace, FailuresTable) {
    const Face square = {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}};
    const struct {
        const char* name;
        Face outer;
        std::vector<Face> holes;
        // Compared in full, so wording and nesting are part of the contract. Errors raised while
        // triangulating with holes carry the prefix twice, whereas a ring with too few distinct
        // points reports it once even when a hole is given.
        const char* message;
    } cases[] = {
        {"two points",
         {{0, 0, 0}, {1, 0, 0}},
         {},
         "Triangulation failed: Need at least 3 points in a planar face"},
        // Refused instead of a fan whose triangles would carry the NaN vertex.
        {"NaN in a hole-free pentagon",
         {{0, 0, 0}, {2, 0, 0}, {2, NaN, 0}, {1, 3, 0}, {0, 2, 0}},
         {},
         "Triangulation failed: non-finite coordinate in planar face: outer point 2 is (2, nan, "
         "0)"},
        {"infinity in a hole-free triangle",
         {{0, 0, 0}, {1, 0, INFINITY}, {0, 1, 0}},
         {},
         "Triangulation failed: non-finite coordinate in planar face: outer point 1 is (1, 0, "
         "inf)"},
        {"NaN in a face with a hole",
         {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, NaN, 0}},
         {{{1, 1, 0}, {1, 2, 0}, {2, 2, 0}}},
         "Triangulation failed: planar face triangulation with holes failed: Triangulation failed: "
         "non-finite coordinate in planar face: outer point 3 is (0, nan, 0)"},
        {"crossing holes",
         square,
         {{{1, 1, 0}, {2, 1, 0}, {2, 2, 0}, {1, 2, 0}},
          {{1.5, 1.5, 0}, {2.5, 1.5, 0}, {2.5, 2.5, 0}, {1.5, 2.5, 0}}},
         "Triangulation failed: planar face triangulation with holes failed: Triangulation failed: "
         "profile holes overlap; refusing the cap (D3)"},
        // Refused instead of a fan of triangles without area.
        {"a hole-free face over two distinct points",
         {{0, 0, 0}, {1, 2, 3}, {0, 0, 0}, {1, 2, 3}, {0, 0, 0}, {1, 2, 3}},
         {},
         "Triangulation failed: polygon ring has too few distinct points"},
        {"a quad over one point with a hole",
         {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}},
         {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}},
         "Triangulation failed: polygon ring has too few distinct points"},
        {"short hole makes a degenerate outer fail",
         {{0, 0, 0}, {1, 0, 0}},
         {{{0, 0, 0}, {1, 1, 0}}},
         "Triangulation failed: Need at least 3 points in a planar face"},
    };
    for (const auto& c : cases) {
        const auto r = triangulate_planar_face(c.outer, c.holes);
        // Must stop the test here, because error() may be read only when there is no value.
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error().message(), c.message) << c.name;
    }
}

TEST(PlanarFace, HoleFreeFaceFallsBackToAFan) {
    // A self-crossing hole-free face that ear clipping refuses still yields the ring's fan.
    const Face crossing = {{0, 0, 0}, {4, 4, 0}, {4, 0, 0}, {0, 4, 0}, {-1, 2, 0}};
    const auto r = triangulate_planar_face(crossing, {});
    ASSERT_TRUE(r.has_value());
    // Five corners make three triangles. Winding is not checked because a fan over a crossing ring
    // can mix directions: from corner 0 the doubled signed areas are -16, 16 and 4.
    EXPECT_EQ(r->size(), 9u);
}

} // namespace
