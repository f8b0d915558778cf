/*
 * Runs hand-made rings through the triangulation calls and checks triangles, vertex numbers and
 * refusal texts. Most tests flatten an outer ring and its holes into one coordinate list plus hole
 * starts, pass both to safe_earcut, and give the points, triangles and an expected area to
 * sound_triangulation. Others call triangulate_polygon or triangulate_polygon_with_holes, whose
 * errors carry the same causes behind a "Triangulation failed: " prefix. Returned indices count
 * points in the flattened order, outer ring first, so a test that checks them must build its point
 * list in that order.
 */
#include "triangulation.hpp"
#include "triangulation/hole_overlap.hpp"
#include "triangulation_checks.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <set>

using namespace tessik::geometry;
using namespace tessik::geometry::triangulation;
using tessik::test::flatten;
using tessik::test::ring_area;
using tessik::test::sound_triangulation;

namespace {

using Ring = std::vector<Vec2d>;
using Indices = std::vector<std::size_t>;

// Counter-clockwise from the lower left corner. The tests use it for outer rings and holes alike,
// so many holes here turn the same way as their outer ring.
Ring square(double x, double y, double s) {
    return {{x, y}, {x + s, y}, {x + s, y + s}, {x, y + s}};
}
// Takes the ring by value, so the caller's ring keeps its order.
Ring reversed(Ring r) {
    std::reverse(r.begin(), r.end());
    return r;
}
// A rectangle with extra points along each side, all exactly collinear.
Ring rectangle_with_runs(double w, double h, int per_side) {
    // Each side adds its starting corner but not its end, which the next side adds, so no point
    // repeats and the ring has 4 * per_side points. With w = 4 and per_side = 3 the bottom gives x
    // = 0, 4/3 and 8/3, and the right side then starts at x = 4.
    Ring r;
    for (int i = 0; i < per_side; ++i) r.push_back({w * i / per_side, 0});
    for (int i = 0; i < per_side; ++i) r.push_back({w, h * i / per_side});
    for (int i = 0; i < per_side; ++i) r.push_back({w - w * i / per_side, h});
    for (int i = 0; i < per_side; ++i) r.push_back({0, h - h * i / per_side});
    return r;
}
// The bottom edge runs left to right, then the teeth are added right to left, which keeps the ring
// counter-clockwise. Tooth t has its top at height 3 from 2t + 2 to 2t + 1, then drops to a gap
// floor at height 1 from 2t + 1 to 2t. Twelve teeth give 2 + 4 * 12 = 50 points.
Ring comb(int teeth) {
    Ring r{{0, 0}, {2.0 * teeth, 0}};
    for (int t = teeth - 1; t >= 0; --t) {
        r.push_back({2.0 * t + 2, 3});
        r.push_back({2.0 * t + 1, 3});
        r.push_back({2.0 * t + 1, 1});
        r.push_back({2.0 * t, 1});
    }
    // The last gap floor would end at (0, 1). Moving that point up to (0, 3) turns the floor into
    // a slanted edge from (1, 1) and gives the left side its full height.
    r.back() = {0, 3};
    return r;
}
// A band 0.6 wide winding outwards. The radius grows by 0.5 * 2 pi, about 3.14, per turn, well
// over the width of the band, so neighbouring turns stay apart.
Ring spiral(int turns) {
    Ring inner, outer;
    const int steps = 24 * turns;
    for (int i = 0; i <= steps; ++i) {
        const double a = 2 * M_PI * i / 24.0, r = 1.0 + 0.5 * a;
        outer.push_back({(r + 0.6) * std::cos(a), (r + 0.6) * std::sin(a)});
        inner.push_back({r * std::cos(a), r * std::sin(a)});
    }
    Ring ring(outer.begin(), outer.end());
    // The inner arm is appended backwards, so the outline goes out along one arm and returns along
    // the other, with a short edge closing each end. Appended forwards, the joining edges would
    // cut across the turns. Three turns give 73 points per arm, 146 in all.
    ring.insert(ring.end(), inner.rbegin(), inner.rend());
    return ring;
}

struct ShapeCase {
    const char* name;
    Ring outer;
    std::vector<Ring> holes;
};

// Absolute areas make the result independent of how the rings turn. The subtraction is right only
// while the holes lie inside the outer ring and do not overlap each other; shared edges and
// corners do no harm. A 4 x 4 square with a 2 x 2 hole gives 16 - 4 = 12.
double polygon_area(const ShapeCase& c) {
    double a = std::abs(ring_area(c.outer));
    for (const auto& h : c.holes) a -= std::abs(ring_area(h));
    return a;
}

TEST(PolygonTriangulation, MessyShapesGiveSoundTriangles) {
    // The expected area needs no special case for pinches or spikes. The two pinched squares turn
    // alike and add up to 4 + 4 = 8, while a spike runs out and back along the same line and adds
    // nothing.
    const std::vector<ShapeCase> cases = {
        {"square with hole", square(0, 0, 4), {square(1, 1, 2)}},
        {"clockwise outer, counter-clockwise hole", reversed(square(0, 0, 4)), {square(1, 1, 2)}},
        {"hole touching an outer vertex", square(0, 0, 4), {{{0, 0}, {2, 1}, {1, 2}}}},
        {"hole touching an outer vertex off its leftmost point",
         square(0, 0, 4),
         {{{1, 1}, {4, 4}, {1, 3}}}},
        {"hole vertex on an outer edge", square(0, 0, 4), {{{0, 2}, {2, 1}, {3, 2}, {2, 3}}}},
        {"hole vertex on an outer edge, not its leftmost",
         square(0, 0, 4),
         {{{1, 2}, {2, 1}, {4, 2}, {2, 3}}}},
        {"hole edge along an outer edge", square(0, 0, 4), {{{1, 0}, {3, 0}, {2, 2}}}},
        {"hole touching both sides (two parts)",
         square(0, 0, 4),
         {{{0, 2}, {2, 1}, {4, 2}, {2, 3}}}},
        {"holes touching at a vertex", square(0, 0, 6), {square(1, 1, 2), square(3, 3, 2)}},
        {"holes sharing an edge", square(0, 0, 6), {square(1, 1, 2), square(3, 1, 2)}},
        {"grid of holes",
         square(0, 0, 10),
         {square(1, 1, 1), square(3, 1, 1), square(5, 1, 1), square(1, 3, 1), square(3, 3, 1),
          square(5, 3, 1), square(1, 5, 1), square(3, 5, 1), square(5, 5, 1)}},
        {"collinear runs", rectangle_with_runs(7, 3, 9), {}},
        {"collinear runs around a hole", rectangle_with_runs(7, 3, 9), {square(1, 1, 1)}},
        {"duplicate consecutive points",
         {{0, 0}, {0, 0}, {4, 0}, {4, 0}, {4, 0}, {4, 3}, {2, 5}, {0, 3}, {0, 3}},
         {}},
        {"closing point repeated", {{0, 0}, {4, 0}, {4, 3}, {2, 1}, {0, 3}, {0, 0}}, {}},
        {"two squares pinched at a vertex",
         {{0, 0}, {2, 0}, {2, 2}, {4, 2}, {4, 4}, {2, 4}, {2, 2}, {0, 2}},
         {}},
        {"spike out and back", {{0, 0}, {4, 0}, {4, 2}, {6, 2}, {4, 2}, {4, 4}, {0, 4}}, {}},
        {"spike into the interior", {{0, 0}, {4, 0}, {4, 2}, {2, 2}, {4, 2}, {4, 4}, {0, 4}}, {}},
        {"comb", comb(12), {}},
        {"clockwise comb", reversed(comb(12)), {}},
        {"spiral", spiral(3), {}},
        {"tiny coordinates",
         {{1e-12, 1e-12},
          {3e-12, 1e-12},
          {3e-12, 2e-12},
          {2e-12, 1.5e-12},
          {1e-12, 2e-12},
          {1.5e-12, 1.2e-12}},
         {}},
        {"far from the origin",
         {{1e7, 1e7}, {1e7 + 3, 1e7}, {1e7 + 3, 1e7 + 2}, {1e7 + 1.5, 1e7 + 0.5}, {1e7, 1e7 + 2}},
         {{{1e7 + 2.5, 1e7 + 0.5}, {1e7 + 2.6, 1e7 + 1}, {1e7 + 2.4, 1e7 + 1}}}},
    };
    for (const auto& c : cases) {
        const auto flat = flatten(c.outer, c.holes);
        const auto tris = safe_earcut(flat.coords, flat.hole_starts, 2);
        // Fatal, because the next line dereferences the result. The soundness check after it is
        // not, so one bad shape does not hide those that follow.
        ASSERT_TRUE(tris.has_value()) << c.name << ": " << tris.error();
        EXPECT_TRUE(sound_triangulation(flat.points, *tris, polygon_area(c))) << c.name;
    }
}

// A ring over fewer than three distinct points is refused with that cause, with or without
// holes; a collinear ring of more points encloses no area and gives no triangles.
TEST(PolygonTriangulation, DegenerateRingsGiveNoTriangles) {
    const char* const FEW = "polygon ring has too few distinct points";
    struct Case {
        const char* name;
        Ring outer;
        std::vector<Ring> holes;
        const char* refusal; // none: no triangles
    };
    // The number of distinct points decides, not the length of the ring: six points alternating
    // between two places are refused, while the collinear ring has five distinct points and
    // succeeds with an empty list.
    const std::vector<Case> cases = {
        {"all collinear", {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {1, 1}}, {}, nullptr},
        {"two distinct points", {{0, 0}, {1, 0}, {0, 0}, {1, 0}, {0, 0}, {1, 0}}, {}, FEW},
        {"one point", {{5, 5}, {5, 5}, {5, 5}}, {}, FEW},
        {"two after cleanup", {{0, 0}, {1, 0}, {1, 0}, {0, 0}}, {}, FEW},
        {"no point", {}, {}, FEW},
        {"two distinct points around a hole",
         {{0, 0}, {9, 0}, {0, 0}, {9, 0}},
         {{{1, 1}, {2, 1}, {2, 2}}},
         FEW},
    };
    for (const Case& c : cases) {
        const auto flat = flatten(c.outer, c.holes);
        const auto tris = safe_earcut(flat.coords, flat.hole_starts, 2);
        if (c.refusal == nullptr) {
            ASSERT_TRUE(tris.has_value()) << c.name << ": " << tris.error();
            EXPECT_TRUE(tris->empty()) << c.name;
        } else {
            ASSERT_FALSE(tris.has_value()) << c.name;
            EXPECT_EQ(tris.error(), c.refusal) << c.name;
        }
    }
    // Through the polygon entry the cause is the triangulation failure's.
    const Ring pair = {{0, 0}, {3, 0}, {0, 0}, {3, 0}, {0, 0}, {3, 0}, {0, 0}, {3, 0}, {0, 0}};
    const auto polygon = triangulate_polygon(pair);
    ASSERT_FALSE(polygon.has_value());
    EXPECT_EQ(polygon.error().message(),
              "Triangulation failed: polygon ring has too few distinct points");
}

TEST(PolygonTriangulation, SelfIntersectingRingNeverGivesOverlaps) {
    // Lobes that cross: no cover without overlaps exists, so the clipper either stops with its
    // failure text or returns only what it could clip soundly.
    const std::vector<Ring> cases = {
        {{0, 0}, {4, 4}, {4, 0}, {0, 4}},
        {{0, 0}, {6, 0}, {6, 6}, {2, -2}, {0, 6}},
        {{0, 0}, {4, 0}, {4, 4}, {1, 4}, {1, -1}, {3, -1}, {3, 2}, {0, 2}},
    };
    for (const auto& ring : cases) {
        const auto flat = flatten(ring, {});
        const auto tris = safe_earcut(flat.coords, {}, 2);
        if (!tris) {
            EXPECT_EQ(tris.error(), "polygon ring intersects itself: two edges cross");
            continue;
        }
        // No expected area is passed because the signed area of a crossing ring is not what it
        // covers. In the first ring the two lobes turn opposite ways and cancel to 0, though each
        // covers 4.
        EXPECT_TRUE(sound_triangulation(flat.points, *tris, std::nullopt));
    }
}

// Collapses the triangles to the set of vertices they touch, so a test can say which points appear
// without fixing the order or the choice of diagonals.
std::set<std::size_t> used(const Indices& tris) {
    return {tris.begin(), tris.end()};
}

TEST(SafeEarcut, RepeatedVerticesAreSkipped) {
    // The closing repeat (index 4) and every later copy in a run (indices 2, 3, 6) stay unused.
    const std::vector<double> closing = {0, 0, 2, 0, 2, 2, 0, 2, 0, 0};
    const auto a = safe_earcut(closing, {}, 2);
    ASSERT_TRUE(a.has_value());
    // Four distinct corners make two triangles, hence six indices; a triangle built on the closing
    // repeat would raise the count.
    EXPECT_EQ(a->size(), 6u);
    EXPECT_EQ(used(*a), (std::set<std::size_t>{0, 1, 2, 3}));

    const std::vector<double> runs = {0, 0, 2, 0, 2, 0, 2, 0, 2, 2, 0, 2, 0, 2};
    const auto b = safe_earcut(runs, {}, 2);
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(used(*b), (std::set<std::size_t>{0, 1, 4, 5}));
}

TEST(SafeEarcut, NonFiniteCoordinateAnywhereIsRefused) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<std::vector<double>> cases = {
        {0, 0, 4, 0, 4, 4, 0, 4, 1, 1, 2, 1, nan, 2}, // NaN only in the hole
        {0, 0, inf, 0, 4, 4},
        {0, 0, 4, 0, 4, -inf},
    };
    // Matched to the cases by position. Only the first has a hole, starting at point 4, which is
    // coordinate 8.
    const std::vector<std::vector<std::size_t>> starts = {{4}, {}, {}};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto r = safe_earcut(cases[i], starts[i], 2);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), "non-finite coordinate in polygon ring");
    }
}

TEST(SafeEarcut, HolesAreCutSeparatedOrDropped) {
    // Outer ring notched at its top left (vertices 0-5); hole A inside (6-8); hole B beside the
    // outer box (9-11); hole C inside the box but in the notch, outside the ring (12-14).
    const std::vector<double> coords = {0,   0,   4,   0,   4,   4,  1, 4, 1, 3, 0, 3, // outer
                                        1.5, 1,   2.5, 1,   2,   2,                    // A, inside
                                        10,  10,  11,  10,  11,  11,                   // B, beside
                                        0.1, 3.5, 0.5, 3.9, 0.1, 3.9}; // C, in the notch
    // Hole starts count points, not coordinates: 6 means the hole begins at coords[12].
    const auto r = safe_earcut(coords, std::vector<std::size_t>{6, 9, 12}, 2);
    ASSERT_TRUE(r.has_value()) << r.error();
    // Without three indices, the iterator r->end() - 3 below would point before the beginning.
    ASSERT_GE(r->size(), 3u);
    // B's single triangle comes last.
    const Indices tail(r->end() - 3, r->end());
    EXPECT_EQ(used(tail), (std::set<std::size_t>{9, 10, 11}));
    const Indices head(r->begin(), r->end() - 3);
    const auto head_used = used(head);
    for (const std::size_t i : {6u, 7u, 8u}) EXPECT_TRUE(head_used.count(i)) << i;
    for (const std::size_t i : {12u, 13u, 14u}) EXPECT_FALSE(head_used.count(i)) << i;
    // All fifteen points go in, including those of B and C, so that the returned indices still
    // address the right places.
    std::vector<Vec2d> pts;
    for (std::size_t i = 0; i < coords.size(); i += 2) pts.push_back({coords[i], coords[i + 1]});
    // The notched ring covers 16 - 1 = 15 and A takes out 0.5, leaving 14.5. C lies outside the
    // ring and removes nothing, and B's triangle is already split off into the tail.
    const double area = std::abs(ring_area(Ring(pts.begin(), pts.begin() + 6))) -
                        std::abs(ring_area(Ring(pts.begin() + 6, pts.begin() + 9)));
    EXPECT_TRUE(sound_triangulation(pts, head, area));
}

TEST(SafeEarcut, IdenticalHolesSettleAndCrossingHolesRefuse) {
    const std::vector<double> twice = {0, 0, 4, 0, 4, 4, 0, 4, 1, 1, 2, 1, 2, 2, 1, 1, 2, 1, 2, 2};
    const auto a = safe_earcut(twice, std::vector<std::size_t>{4, 7}, 2);
    ASSERT_TRUE(a.has_value()) << a.error();
    const auto a_used = used(*a);
    // Both holes are the same triangle, at points 4-6 and 7-9. The cut must use the first copy's
    // numbers and leave the second's unused.
    EXPECT_TRUE(a_used.count(4) && a_used.count(5) && a_used.count(6));
    EXPECT_FALSE(a_used.count(7) || a_used.count(8) || a_used.count(9));

    // Two unit squares offset by half a unit, so their edges cross at (2, 1.5) and (1.5, 2).
    const std::vector<double> crossing = {0, 0, 4, 0, 4,   4,   0,   4,   1,   1,   2,   1,
                                          2, 2, 1, 2, 1.5, 1.5, 2.5, 1.5, 2.5, 2.5, 1.5, 2.5};
    const auto b = safe_earcut(crossing, std::vector<std::size_t>{4, 8}, 2);
    ASSERT_FALSE(b.has_value());
    EXPECT_EQ(b.error(), hole_overlap::OVERLAP_MESSAGE);
}

// The exact index order is compared, not just the cover. Convex rings are expected as a fan from
// vertex 0; the dart has its reflex corner at vertex 1, so the diagonal 0-2 would run outside it
// and 1-3 is used. Closing repeats are kept here, unlike in safe_earcut: the four-point triangle
// also yields 0, 2, 3, which has no area because points 0 and 3 coincide.
TEST(TriangulatePolygon, ShortcutsTable) {
    const struct {
        const char* name;
        Ring points;
        Indices expected;
    } cases[] = {
        {"triangle", {{0, 0}, {1, 0}, {0, 1}}, {0, 1, 2}},
        {"convex quad", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {0, 1, 2, 0, 2, 3}},
        {"dart quad splits along 1-3", {{0, 0}, {2, 1}, {4, 0}, {2, 4}}, {1, 2, 3, 1, 3, 0}},
        {"quad with NaN splits along 1-3", {{0, 0}, {1, 0}, {1, NAN}, {0, 1}}, {1, 2, 3, 1, 3, 0}},
        {"triangle with closing repeat keeps it",
         {{0, 0}, {1, 0}, {0, 1}, {0, 0}},
         {0, 1, 2, 0, 2, 3}},
        {"convex pentagon with a corner collinear within 1e-10",
         {{0, 0}, {1, 0}, {2, 1e-11}, {2, 2}, {0, 2}},
         {0, 1, 2, 0, 2, 3, 0, 3, 4}},
        {"convex pentagon with closing repeat",
         {{0, 0}, {2, 0}, {3, 1}, {1, 3}, {0, 2}, {0, 0}},
         {0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 4, 5}},
    };
    for (const auto& c : cases) {
        const auto r = triangulate_polygon(c.points);
        ASSERT_TRUE(r.has_value()) << c.name;
        EXPECT_EQ(*r, c.expected) << c.name;
    }
}

TEST(TriangulatePolygon, ConcavePentagonIsEarClipped) {
    const Ring concave = {{0, 0}, {4, 0}, {4, 4}, {2, 1}, {0, 4}};
    const auto r = triangulate_polygon(concave);
    ASSERT_TRUE(r.has_value());
    // Vertex 3 is reflex, so a fan from vertex 0 would be wrong: its triangle 0, 2, 3 turns
    // clockwise, with signed area -2, and overlaps the others. The ring's true area is 10.
    EXPECT_NE(*r, (Indices{0, 1, 2, 0, 2, 3, 0, 3, 4}));
    EXPECT_TRUE(sound_triangulation(concave, *r, ring_area(concave)));
}

TEST(TriangulatePolygon, ErrorsTable) {
    const Ring two = {{0, 0}, {1, 0}};
    const auto a = triangulate_polygon(two);
    ASSERT_FALSE(a.has_value());
    EXPECT_EQ(a.error().message(), "Triangulation failed: Need at least 3 points to triangulate");

    const auto b = triangulate_polygon_with_holes(two, {});
    ASSERT_FALSE(b.has_value());
    EXPECT_EQ(b.error().message(),
              "Triangulation failed: Need at least 3 points in outer boundary");

    const Ring big = rectangle_with_runs(4, 4, 3);
    // Only the hole is at fault, so the refusal shows that hole coordinates are checked through
    // this entry too.
    const std::vector<Ring> holes = {{{1, 1}, {2, 1}, {NAN, 2}}};
    const auto c = triangulate_polygon_with_holes(big, holes);
    ASSERT_FALSE(c.has_value());
    EXPECT_EQ(c.error().message(), "Triangulation failed: non-finite coordinate in polygon ring");
}

TEST(TriangulatePolygon, ShortHolesLeaveTheNumbering) {
    const Ring outer = square(0, 0, 4);
    const std::vector<Ring> holes = {{{1, 1}, {1, 2}}, square(1, 1, 1)};
    const auto r = triangulate_polygon_with_holes(outer, holes);
    ASSERT_TRUE(r.has_value());
    // The square hole is numbered 4-7, right after the outer ring.
    std::vector<Vec2d> pts(outer);
    pts.insert(pts.end(), holes[1].begin(), holes[1].end());
    EXPECT_TRUE(sound_triangulation(pts, *r, 16.0 - 1.0));
    // Had the two-point hole kept its numbers 4 and 5, the square would be 6-9 and the highest
    // index 9.
    EXPECT_EQ(*std::max_element(r->begin(), r->end()), 7u);
}

} // namespace
