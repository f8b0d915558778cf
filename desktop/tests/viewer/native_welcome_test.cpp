// The welcome lettering: outline collection and curve flattening, the extrusion into closed
// solids (orientation, holes, merged overlaps, dissolved contours), the built-in face, the line
// sizes and wrapping, the CJK face and its fallback, colours, placement and the glyph cache.
#include "viewer/native_welcome/extrude.hpp"
#include "viewer/native_welcome/font.hpp"
#include "viewer/native_welcome/lines.hpp"
#include "viewer/native_welcome/texts.hpp"
#include "viewer/native_welcome/welcome.hpp"

#include "viewer/native_renderer/layout.hpp"
#include "viewer/native_text/atlas.hpp"
#include "viewer/native_text/font.hpp"
#include "../support/native_welcome_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace quovix::native_welcome;
using quovix::native_gizmo::Language;
namespace gizmo = quovix::native_gizmo;
namespace vertex = quovix::native_renderer::vertex;

// The three channels differ, so a swapped or repeated channel fails the colour comparisons below.
constexpr std::array<float, 3> COLOR{1.0f, 0.5f, 0.25f};

// Corners run counter-clockwise in a y-up plane when x0 < x1 and y0 < y1, and the first one is not
// repeated at the end. square(0, 0, 1, 1) has a signed area of +1.
Contour square(double x0, double y0, double x1, double y1) {
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

// Works on its own copy, so the argument stays as it was. Reversing the order flips the sign of
// the area: the unit square goes from +1 to -1.
Contour reversed(Contour c) {
    std::reverse(c.begin(), c.end());
    return c;
}

using P3 = std::array<float, 3>;

// Twice the signed area of the triangle projected onto the xy plane: positive when it turns
// counter-clockwise seen from +z, negative when clockwise, 0 when it degenerates to a line. (0,
// 0), (1, 0), (0, 1) gives 1. z is ignored. Widening to double before subtracting avoids rounding
// the differences to float.
double cross_z(const Vertex& a, const Vertex& b, const Vertex& c) {
    return (double(b.position[0]) - a.position[0]) * (double(c.position[1]) - a.position[1]) -
           (double(b.position[1]) - a.position[1]) * (double(c.position[0]) - a.position[0]);
}

// A triangle with all corners at one depth is a cap, while a wall triangle has corners at both
// depths. Exact equality works because the corners of a cap are given the same z, not nearly the
// same.
bool is_cap(const Vertex& a, const Vertex& b, const Vertex& c) {
    return a.position[2] == b.position[2] && b.position[2] == c.position[2];
}

// Each triangle rotated to start at its smallest corner, the list sorted: equal solids compare
// equal whatever the order of triangles and the corner each one starts at.
std::vector<std::array<P3, 3>> canonical(const std::vector<Vertex>& v) {
    std::vector<std::array<P3, 3>> out;
    for (std::size_t i = 0; i + 2 < v.size(); i += 3) {
        std::array<P3, 3> t{v[i].position, v[i + 1].position, v[i + 2].position};
        // Rotating, unlike sorting, keeps the cyclic order and so the winding: (c, a, b) becomes
        // (a, b, c), but the flipped (a, c, b) stays different. An inside-out solid therefore does
        // not compare equal. Colours are left out of the comparison.
        std::rotate(t.begin(), std::min_element(t.begin(), t.end()), t.end());
        out.push_back(t);
    }
    // Repeated triangles stay in the list, so a doubled face still makes two solids unequal.
    std::sort(out.begin(), out.end());
    return out;
}

// Every directed edge met once by its reverse: a closed, consistently wound surface.
bool closed(const std::vector<Vertex>& v) {
    // Keyed by the exact corner positions, so neighbouring triangles must share equal coordinates.
    // A corner that is off by one rounding step counts as an open edge.
    std::map<std::pair<P3, P3>, int> edges;
    // Written as i + 2 < size, not i < size - 2, because the unsigned subtraction would wrap
    // around on an empty list.
    for (std::size_t i = 0; i + 2 < v.size(); i += 3)
        for (int e = 0; e < 3; ++e) {
            // The modulo closes the triangle: edges 0-1, 1-2 and 2-0.
            const P3 a = v[i + e].position, b = v[i + (e + 1) % 3].position;
            // Cap triangles split a face along interior diagonals: those pairs cancel too.
            ++edges[{a, b}];
            // An edge and its reverse bring both entries back to 0. An edge without a partner
            // leaves +1 and -1, and two triangles running along it in the same direction leave +2
            // and -2.
            --edges[{b, a}];
        }
    // An empty list also passes, so callers check the number of vertices or otherwise make sure
    // that something was produced.
    return std::ranges::all_of(edges, [](const auto& e) { return e.second == 0; });
}

// The outward normal of a triangle (not normalised).
std::array<double, 3> normal(const Vertex& a, const Vertex& b, const Vertex& c) {
    // Cross product of b - a and c - a. Its direction follows the winding: (0, 0, 0), (1, 0, 0),
    // (0, 1, 0) gives (0, 0, 1). It points outward only if the triangle is wound counter-clockwise
    // seen from outside.
    const double ux = b.position[0] - a.position[0], uy = b.position[1] - a.position[1],
                 uz = b.position[2] - a.position[2];
    const double vx = c.position[0] - a.position[0], vy = c.position[1] - a.position[1],
                 vz = c.position[2] - a.position[2];
    return {uy * vz - uz * vy, uz * vx - ux * vz, ux * vy - uy * vx};
}

// Both fields count vertices, not triangles: one wall quad is two triangles and adds 6.
struct Counts {
    std::size_t caps = 0;
    std::size_t walls = 0;
};

Counts count(const std::vector<Vertex>& v) {
    Counts c;
    // The parenthesised conditional yields the chosen member itself, so the += lands in the struct
    // and not in a temporary.
    for (std::size_t i = 0; i + 2 < v.size(); i += 3)
        (is_cap(v[i], v[i + 1], v[i + 2]) ? c.caps : c.walls) += 3;
    return c;
}

// --- the outline collector ---

struct CurveCase {
    // Becomes the suffix of the generated test name, so it has to be unique within its suite and
    // made of letters, digits and underscores.
    const char* name;
    bool cubic;
    // The requested number, which the collector may raise: the cases expect at least 6 points for
    // a quadratic and 8 for a cubic, so a request of 2 gives 6 and 8.
    unsigned segments;
    std::size_t points; // appended by the curve
};

class WelcomeOutlineCurves : public testing::TestWithParam<CurveCase> {};

TEST_P(WelcomeOutlineCurves, AppendsAtLeastTheMinimumAndEndsOnTheEndPoint) {
    const CurveCase& c = GetParam();
    Outline outline(c.segments);
    outline.move_to(0.0f, 0.0f);
    // Both curves run from (0, 0) to (2, 0), so the checks on the end point below serve either
    // kind.
    if (c.cubic)
        ASSERT_TRUE(outline.cubic_to(0.1f, 2.0f, 1.9f, 2.0f, 2.0f, 0.0f));
    else
        ASSERT_TRUE(outline.quadratic_to(1.0f, 2.0f, 2.0f, 0.0f));
    const Contour& contour = outline.contours().at(0);
    // The extra 1 is the point set by move_to, so a quadratic asked for 2 segments gives 1 + 6 =
    // 7. The assertion stops the test before back() could be called on an empty contour.
    ASSERT_EQ(contour.size(), 1 + c.points);
    EXPECT_EQ(contour.back(), (Point{2.0, 0.0}));
    for (const Point& p : contour) {
        // The round trip through float changes nothing only if the double already holds a value
        // that float can represent.
        EXPECT_EQ(p.x, double(float(p.x))) << "flattened points carry f32 precision";
        EXPECT_EQ(p.y, double(float(p.y)));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Segments, WelcomeOutlineCurves,
    testing::Values(CurveCase{"quadratic_2", false, 2, 6}, CurveCase{"quadratic_6", false, 6, 6},
                    CurveCase{"quadratic_16", false, 16, 16}, CurveCase{"cubic_2", true, 2, 8},
                    CurveCase{"cubic_8", true, 8, 8}, CurveCase{"cubic_16", true, 16, 16}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WelcomeOutline, FlatteningFollowsTheCurve) {
    // t = 1/2 of a quadratic from (0, 0) over (1, 2) to (2, 0) is (1, 1).
    Outline quadratic(6);
    quadratic.move_to(0.0f, 0.0f);
    // Index k of the contour is t = k / 6, with the start point at index 0, so index 3 is t = 1/2.
    // At t = 1/6, x = 2 * 1/6 * 5/6 * 1 + 1/36 * 2 = 12/36 and y = 2 * 1/6 * 5/6 * 2 = 20/36.
    quadratic.quadratic_to(1.0f, 2.0f, 2.0f, 0.0f);
    EXPECT_EQ(quadratic.contours()[0][3], (Point{1.0, 1.0}));
    // A point off f32's grid: t = 1/6 of the same curve is (1/3, 5/9), rounded to f32.
    EXPECT_EQ(quadratic.contours()[0][1],
              (Point{double(float(1.0 / 3.0)), double(float(5.0 / 9.0))}));
    // t = 1/2 of a cubic from (0, 0) over (0, 4), (4, 4) to (4, 0) is (2, 3).
    Outline cubic(8);
    cubic.move_to(0.0f, 0.0f);
    // With 8 segments index 4 is t = 1/2, where the four points weigh 1, 3, 3 and 1 eighths: x =
    // (3 * 4 + 4) / 8 = 2 and y = (3 * 4 + 3 * 4) / 8 = 3.
    cubic.cubic_to(0.0f, 4.0f, 4.0f, 4.0f, 4.0f, 0.0f);
    EXPECT_EQ(cubic.contours()[0][4], (Point{2.0, 3.0}));
}

TEST(WelcomeOutline, CloseDropsOnlyAnExactRepeatOfTheFirstPoint) {
    struct Case {
        std::vector<Point> points;
        // Number of points left in the contour after close().
        std::size_t kept;
    };
    // In the second case 1e-7 is still non-zero as a float, so the last point survives. A
    // comparison with a tolerance would drop it and change the outline.
    const std::vector<Case> cases{
        {{{0, 0}, {1, 0}, {1, 1}, {0, 0}}, 3},
        {{{0, 0}, {1, 0}, {1, 1}, {0.0, 1e-7}}, 4}, // close but not equal
        {{{0, 0}}, 1},                              // a single point is left alone
        {{{0, 0}, {0, 0}}, 1},
    };
    for (const Case& c : cases) {
        Outline outline(6);
        outline.move_to(float(c.points[0].x), float(c.points[0].y));
        for (std::size_t i = 1; i < c.points.size(); ++i)
            outline.line_to(float(c.points[i].x), float(c.points[i].y));
        // close() reports whether there was a contour to close, not whether it dropped a point:
        // the second and third cases drop nothing and still return true.
        ASSERT_TRUE(outline.close());
        EXPECT_EQ(outline.contours()[0].size(), c.kept);
    }
}

// Nothing has called move_to yet. The operations refuse with false and do not start a contour of
// their own at some default point.
TEST(WelcomeOutline, OperationsWithoutAContourChangeNothing) {
    Outline outline(6);
    EXPECT_FALSE(outline.line_to(1, 1));
    EXPECT_FALSE(outline.quadratic_to(1, 1, 2, 2));
    EXPECT_FALSE(outline.cubic_to(1, 1, 2, 2, 3, 3));
    EXPECT_FALSE(outline.close());
    EXPECT_TRUE(outline.contours().empty());
}

// --- the extrusion ---

struct SolidCase {
    const char* name;
    std::vector<Contour> contours;
    // Both caps together, three vertices per triangle: a square is 2 triangles per cap, so 2 * 3 *
    // 2 = 12.
    std::size_t cap_vertices;
    // One quad per edge of the merged outline, holes included. A square has 4, which is 24
    // vertices and 36 with its caps.
    std::size_t wall_quads;
};

class WelcomeExtrudeSolids : public testing::TestWithParam<SolidCase> {};

TEST_P(WelcomeExtrudeSolids, ClosedOutwardSolidOfCapsAndWalls) {
    const SolidCase& c = GetParam();
    std::vector<Vertex> out;
    ASSERT_TRUE(extrude(c.contours, COLOR, out));
    const Counts n = count(out);
    EXPECT_EQ(n.caps, c.cap_vertices);
    EXPECT_EQ(n.walls, c.wall_quads * 6);
    // The counts alone would also hold for a solid with a flipped or shifted triangle, which this
    // check catches.
    EXPECT_TRUE(closed(out));
    // The colours are compared exactly, so each channel is formed as the same float product that
    // the walls are expected to carry.
    const std::array<float, 3> wall{COLOR[0] * WALL_SHADE, COLOR[1] * WALL_SHADE,
                                    COLOR[2] * WALL_SHADE};
    for (std::size_t i = 0; i + 2 < out.size(); i += 3) {
        const Vertex &a = out[i], &b = out[i + 1], &c3 = out[i + 2];
        // The front cap lies at z = 0 and the back cap at z = 1. Comparing the two booleans asks
        // for a positive turn at the back and for a non-positive one at the front, which makes
        // both normals point away from the solid.
        if (is_cap(a, b, c3)) {
            // Back cap counter-clockwise seen from +z, front cap clockwise.
            EXPECT_EQ(cross_z(a, b, c3) > 0, a.position[2] == 1.0f);
            EXPECT_EQ(a.color, COLOR);
        } else {
            EXPECT_EQ(a.color, wall);
        }
    }
}

// Triangulating n corners with h holes takes n + 2h - 2 triangles. The ring has 8 corners and one
// hole: 8 triangles, 24 vertices, 48 for two caps. The overlap is one outline of 8 corners without
// a hole: 6 triangles, 18 vertices, 36 for two caps.
INSTANTIATE_TEST_SUITE_P(
    Shapes, WelcomeExtrudeSolids,
    testing::Values(
        SolidCase{"square_ccw", {square(0, 0, 1, 1)}, 12, 4},
        SolidCase{"square_cw", {reversed(square(0, 0, 1, 1))}, 12, 4},
        // Outer and hole turning against each other, as fonts draw them.
        SolidCase{"ring", {square(0, 0, 3, 3), reversed(square(1, 1, 2, 2))}, 48, 8},
        SolidCase{"ring_font_winding", {reversed(square(0, 0, 3, 3)), square(1, 1, 2, 2)}, 48, 8},
        // Merged into one outline of eight corners.
        SolidCase{"overlap", {square(0, 0, 2, 2), square(1, 1, 3, 3)}, 36, 8}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WelcomeExtrude, SquareInEitherTurningGivesTheSameSolid) {
    std::vector<Vertex> ccw, cw;
    ASSERT_TRUE(extrude(std::vector<Contour>{square(0, 0, 1, 1)}, COLOR, ccw));
    ASSERT_TRUE(extrude(std::vector<Contour>{reversed(square(0, 0, 1, 1))}, COLOR, cw));
    // 12 cap vertices and 4 quads of 6.
    ASSERT_EQ(ccw.size(), 36u);
    // The winding survives canonical(), so this fails if a clockwise input yields an inside-out
    // solid. The quads also have to be split along the same diagonals.
    EXPECT_EQ(canonical(ccw), canonical(cw));
}

TEST(WelcomeExtrude, WallsFaceAwayFromTheSolid) {
    // Each wall's outward normal points out of the ring: beyond the outer square or into the
    // hole, never into the material between them.
    std::vector<Vertex> out;
    ASSERT_TRUE(extrude(std::vector<Contour>{square(0, 0, 3, 3), reversed(square(1, 1, 2, 2))},
                        COLOR, out));
    // Strict comparisons: a point on the outline itself belongs to neither side, so the probes
    // below have to step off the wall.
    const auto material = [](double x, double y) {
        const bool in_outer = x > 0 && x < 3 && y > 0 && y < 3;
        const bool in_hole = x > 1 && x < 2 && y > 1 && y < 2;
        return in_outer && !in_hole;
    };
    for (std::size_t i = 0; i + 2 < out.size(); i += 3) {
        // A cap normal has no x or y part, so the length below would be 0 and the division
        // meaningless.
        if (is_cap(out[i], out[i + 1], out[i + 2])) continue;
        const auto n = normal(out[i], out[i + 1], out[i + 2]);
        // The walls run parallel to z, so x and y hold the whole normal.
        const double length = std::hypot(n[0], n[1]);
        // The centroid lies on the wall, away from its ends. On the outer wall from (0, 0) to (3,
        // 0) it is at x = 1 or x = 2 with y = 0.
        const double mx =
            (out[i].position[0] + out[i + 1].position[0] + out[i + 2].position[0]) / 3;
        const double my =
            (out[i].position[1] + out[i + 1].position[1] + out[i + 2].position[1]) / 3;
        // The step of 0.1 is well below the ring's thickness and the hole's width, both 1, so it
        // cannot cross to the far side. For the wall at y = 0 the outer probe is at y = -0.1 and
        // the inner one at y = 0.1.
        EXPECT_FALSE(material(mx + 0.1 * n[0] / length, my + 0.1 * n[1] / length));
        EXPECT_TRUE(material(mx - 0.1 * n[0] / length, my - 0.1 * n[1] / length));
    }
}

TEST(WelcomeExtrude, OverlapLeavesNoWallInsideTheSolid) {
    std::vector<Vertex> out;
    ASSERT_TRUE(extrude(std::vector<Contour>{square(0, 0, 2, 2), square(1, 1, 3, 3)}, COLOR, out));
    // Strict, so that the edges on the merged outline do not count. A leftover wall from (2, 1) to
    // (2, 2) would have its midpoint at (2, 1.5), inside the second square.
    const auto strictly_inside = [](double x, double y) {
        const bool a = x > 0 && x < 2 && y > 0 && y < 2;
        const bool b = x > 1 && x < 3 && y > 1 && y < 3;
        return a || b;
    };
    for (std::size_t i = 0; i + 2 < out.size(); i += 3)
        for (int k = 0; k < 3; ++k) {
            const Vertex &p = out[i + k], &q = out[i + (k + 1) % 3];
            // Caps are meant to have edges inside the outline, namely the diagonals of their
            // triangulation.
            if (is_cap(out[i], out[i + 1], out[i + 2])) continue;
            EXPECT_FALSE(strictly_inside((p.position[0] + q.position[0]) / 2,
                                         (p.position[1] + q.position[1]) / 2));
        }
}

TEST(WelcomeExtrude, ContoursWithoutAreaAddNothing) {
    const std::vector<std::vector<Contour>> cases{
        {},
        {{{0, 0}, {1, 1}, {2, 2}}},                         // collinear
        {{{0, 0}, {1, 0}, {1, 0}, {0, 0}}},                 // two distinct points
        {square(0, 0, 1, 1), reversed(square(0, 0, 1, 1))}, // cancelling windings
    };
    for (const auto& contours : cases) {
        // Starts with one vertex of its own, so clearing the list would show as size 0 and a stray
        // triangle as size 4.
        std::vector<Vertex> out{Vertex{}};
        // Having nothing to cover is a success, not an error: a glyph such as the space has no
        // contours.
        EXPECT_TRUE(extrude(contours, COLOR, out));
        EXPECT_EQ(out.size(), 1u) << "appends, and only when something is covered";
    }
}

// --- the built-in face ---

Face builtin(std::optional<double> weight = LETTERING_WEIGHT) {
    auto face = Face::open(quovix::native_text::font_bytes(), weight);
    EXPECT_TRUE(face.has_value());
    // The result is the object inside the local wrapper, not the local itself, so without
    // std::move it would be copied.
    return std::move(*face);
}

std::pair<double, double> x_range(const std::vector<Contour>& contours) {
    // Any point replaces these start values. Without points the result is (INFINITY, -INFINITY), a
    // range with lo > hi.
    double lo = INFINITY, hi = -INFINITY;
    for (const Contour& c : contours)
        for (const Point& p : c) lo = std::min(lo, p.x), hi = std::max(hi, p.x);
    return {lo, hi};
}

TEST(WelcomeFace, BuiltInFontAtTheLetteringWeight) {
    const Face face = builtin();
    EXPECT_GT(face.units_per_em(), 0);
    EXPECT_TRUE(face.has_glyph(U'Q'));
    EXPECT_FALSE(face.has_glyph(U'\U000F0000')); // private use: no glyph
    // A character without a glyph takes up no width instead of raising an error.
    EXPECT_EQ(face.advance(U'\U000F0000'), 0.0);
    EXPECT_GT(face.advance(U'Q'), 0.0);
    // The weight reaches the outlines: the stem of an "l" is wider at 650 than at 400.
    const auto heavy = x_range(face.outline(U'l', 6));
    const auto light = x_range(builtin(400).outline(U'l', 6));
    EXPECT_GT(heavy.second - heavy.first, light.second - light.first);
}

TEST(WelcomeFace, OutlineOfALetterWithACounterExtrudesWithAHole) {
    const Face face = builtin();
    const std::vector<Contour> o = face.outline(U'o', 6);
    // The outer curve and the counter, one contour each.
    ASSERT_EQ(o.size(), 2u);
    for (const Contour& c : o) EXPECT_NE(c.front(), c.back()) << "the closing repeat is dropped";
    std::vector<Vertex> out;
    ASSERT_TRUE(extrude(o, {1, 1, 1}, out));
    EXPECT_TRUE(closed(out));
    // No cap covers the middle of the counter.
    const auto [lo, hi] = x_range(o);
    double ylo = INFINITY, yhi = -INFINITY;
    for (const Contour& c : o)
        for (const Point& p : c) ylo = std::min(ylo, p.y), yhi = std::max(yhi, p.y);
    // The middle of the bounding box falls into the counter of an "o".
    const double cx = (lo + hi) / 2, cy = (ylo + yhi) / 2;
    for (std::size_t i = 0; i + 2 < out.size(); i += 3) {
        if (!is_cap(out[i], out[i + 1], out[i + 2])) continue;
        // The depth of the probe does not matter, since cross_z() reads only x and y.
        const Vertex probe{{float(cx), float(cy), 0}, {}};
        const double d1 = cross_z(out[i], out[i + 1], probe),
                     d2 = cross_z(out[i + 1], out[i + 2], probe),
                     d3 = cross_z(out[i + 2], out[i], probe);
        // The probe is inside when it lies on the same side of all three edges. Both signs are
        // accepted because the front and back caps turn in opposite directions.
        const bool inside = (d1 > 0 && d2 > 0 && d3 > 0) || (d1 < 0 && d2 < 0 && d3 < 0);
        EXPECT_FALSE(inside);
    }
    // A missing glyph gives no contours, which extrude() accepts and turns into nothing.
    EXPECT_TRUE(face.outline(U'\U000F0000', 6).empty());
}

TEST(WelcomeFace, ForeignBytesDoNotOpen) {
    const std::vector<unsigned char> text{'n', 'o', 't', ' ', 'a', ' ', 'f', 'o', 'n', 't'};
    EXPECT_FALSE(Face::open(text, std::nullopt).has_value());
    // No bytes at all have to be refused as well, here with a weight requested.
    EXPECT_FALSE(Face::open({}, LETTERING_WEIGHT).has_value());
}

// --- the lines ---

// Every code point 500 units in a face of 1000 units per em.
double half_em(std::string_view text) {
    // Counts code points, not bytes, so an accented or Chinese character weighs the same as a
    // Latin one. The 14 characters of the title measure 7000 units, or 7 em.
    return 500.0 * double(quovix::native_text::decode_utf8(text).size());
}

struct SizeCase {
    const char* name;
    float width, height;
    // Sizes are expected results in logical pixels; subtitle_gap is the gap stored with the second
    // line.
    float title, subtitle, subtitle_gap, help;
};

class WelcomeLineSizes : public testing::TestWithParam<SizeCase> {};

// The title fills the width less 48 pixels, up to a cap of 64, or 44 below a height of 450. At
// 1280 wide, 1232 / 7 = 176 exceeds the cap. At 300 wide, 252 / 7 = 36 is used. At 60 wide, 12 is
// raised to 100, giving 100 / 7, about 14.3. The other sizes depend on the height alone.
TEST_P(WelcomeLineSizes, SizesFollowTheViewport) {
    const SizeCase& c = GetParam();
    const std::vector<Line> laid =
        lines(half_em, 1000, c.width, c.height, help_lines(gizmo::ENGLISH));
    // Title, subtitle and four help lines make 6. Narrow viewports wrap the help into more, so
    // this is a lower bound, and it protects the indexing below.
    ASSERT_GE(laid.size(), 6u);
    EXPECT_EQ(laid[0], (Line{"Quovix Desktop", c.title, 4.0f, true}));
    EXPECT_EQ(laid[1], (Line{"Native View", c.subtitle, c.subtitle_gap, true}));
    for (std::size_t i = 2; i < laid.size(); ++i) {
        EXPECT_EQ(laid[i].size, c.help);
        EXPECT_FALSE(laid[i].accent);
    }
}

// The title is 14 code points: 7 em.
INSTANTIATE_TEST_SUITE_P(Viewports, WelcomeLineSizes,
                         testing::Values(SizeCase{"wide", 1280, 720, 64, 30, 30, 14},
                                         SizeCase{"short", 1280, 449.5f, 44, 24, 18, 12},
                                         SizeCase{"tall_at_the_limit", 1280, 450, 64, 30, 30, 14},
                                         SizeCase{"fitted", 300, 720, 252.0f / 7.0f, 30, 30, 14},
                                         // W - 48 below 100 lays the title out for 100 pixels.
                                         SizeCase{"narrow", 60, 720, 100.0f / 7.0f, 30, 30, 14},
                                         SizeCase{"empty", 0, 0, 100.0f / 7.0f, 24, 18, 12}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WelcomeLines, TitleWithoutGlyphsTakesTheCap) {
    // A zero width would make the fitted size a division by zero. The result has to be the cap,
    // not infinity or NaN.
    const auto none = [](std::string_view) { return 0.0; };
    EXPECT_EQ(lines(none, 1000, 1280, 720, help_lines(gizmo::ENGLISH))[0].size, 64.0f);
    EXPECT_EQ(lines(none, 1000, 1280, 300, help_lines(gizmo::ENGLISH))[0].size, 44.0f);
    EXPECT_EQ(lines(none, 0, 1280, 720, help_lines(gizmo::ENGLISH))[0].size, 64.0f); // 0 / 0
}

// The help lines' pieces back from the emitted lines, their gaps checked on the way.
std::vector<std::string> rebuilt(const std::vector<Line>& laid, const char* joiner) {
    std::vector<std::string> out;
    std::string current;
    std::size_t index = 0;
    for (std::size_t i = 2; i < laid.size(); ++i) {
        if (!current.empty()) current += joiner;
        current += laid[i].text;
        // A gap of 0 marks a piece whose help line goes on in the next one; only the last piece
        // carries a gap.
        if (laid[i].gap != 0.0f) {
            // The first help line is set off by 12, the later ones by 4.
            EXPECT_EQ(laid[i].gap, index == 0 ? 12.0f : 4.0f);
            out.push_back(current);
            current.clear();
            ++index;
        }
    }
    EXPECT_TRUE(current.empty()) << "every help line ends with a gap";
    return out;
}

TEST(WelcomeLines, NarrowViewportWrapsHelpWordByWord) {
    // Limit 100 px at 14 px: 14 code points of half an em a line.
    const std::vector<Line> laid = lines(half_em, 1000, 60, 720, help_lines(gizmo::ENGLISH));
    const auto& help = help_lines(gizmo::ENGLISH);
    // Joining with one space restores the texts exactly, so a break replaces just that space and
    // loses or repeats no word.
    EXPECT_EQ(rebuilt(laid, " "), std::vector<std::string>(help.begin(), help.end()));
    for (std::size_t i = 2; i < laid.size(); ++i) {
        // A single word is never split, even if it is wider than the limit.
        const bool one_word = laid[i].text.find(' ') == std::string::npos;
        // Units to pixels: 14 code points are 7000 * 14 / 1000 = 98 and fit into 100, 15 would be
        // 105.
        EXPECT_TRUE(one_word || half_em(laid[i].text) * 14 / 1000 <= 100) << laid[i].text;
        // Greedy: the next line's first word would not have fitted.
        if (i + 1 < laid.size() && laid[i].gap == 0.0f) {
            // If the next piece has no space, find() returns npos and substr() takes the whole
            // piece.
            const std::string next = laid[i + 1].text.substr(0, laid[i + 1].text.find(' '));
            EXPECT_GT(half_em(laid[i].text + " " + next) * 14 / 1000, 100) << laid[i].text;
        }
    }
    // Proves that wrapping took place, without which the loop above would have had no break to
    // check.
    EXPECT_GT(laid.size(), 6u);
    // Wide enough: one line each.
    EXPECT_EQ(lines(half_em, 1000, 1280, 720, help_lines(gizmo::ENGLISH)).size(), 6u);
}

TEST(WelcomeLines, ChineseWrapsBetweenCharacters) {
    // One em a character at 14 px against a 100 px limit: 7 characters a line.
    const auto em = [](std::string_view text) { return 2.0 * half_em(text); };
    const std::vector<Line> laid = lines(em, 1000, 60, 720, help_lines(gizmo::CHINESE));
    const auto& help = help_lines(gizmo::CHINESE);
    // Line 1 has no space: 16 characters in 7, 7 and 2, punctuation counted as characters.
    EXPECT_EQ(laid[2], (Line{"点击“打开”按", 14, 0, false}));
    EXPECT_EQ(laid[3], (Line{"钮选择模型或点", 14, 0, false}));
    EXPECT_EQ(laid[4], (Line{"云。", 14, 12, false}));
    // Line 2 holds a space, so it wraps at the space only; its first word stays whole.
    EXPECT_EQ(laid[5].text, "我们会收集应用使用数据与错误日志以改进");
    EXPECT_EQ(laid[6].text, "Quovix。");
    // Breaks between characters remove nothing, so the pieces join without a separator. back[1] is
    // not compared, because its space was used up by the break.
    const std::vector<std::string> back = rebuilt(laid, "");
    EXPECT_EQ(back[0], help[0]);
    EXPECT_EQ(back[2], help[2]);
    EXPECT_EQ(back[3], help[3]);
}

TEST(WelcomeTexts, EveryLanguageHasItsFourLines) {
    // The last entry is a value outside the listed languages and has to fall back to English.
    const std::vector<std::pair<Language, const char*>> firsts{
        {gizmo::ENGLISH, "Use the Open button to choose a model or a point cloud."},
        {gizmo::SPANISH, "Usa el botón Abrir para elegir un modelo o una nube de puntos."},
        {gizmo::RUSSIAN, "Нажмите «Открыть», чтобы выбрать модель или облако точек."},
        {gizmo::FRENCH, "Utilisez le bouton Ouvrir pour choisir un modèle ou un nuage de points."},
        {gizmo::PORTUGUESE, "Use o botão Abrir para escolher um modelo ou uma nuvem de pontos."},
        {gizmo::GERMAN,
         "Nutzen Sie die Schaltfläche Öffnen, um ein Modell oder eine Punktwolke zu wählen."},
        {gizmo::CHINESE, "点击“打开”按钮选择模型或点云。"},
        {Language(7), "Use the Open button to choose a model or a point cloud."},
    };
    for (const auto& [language, first] : firsts) {
        EXPECT_EQ(help_lines(language)[0], first);
        for (std::string_view line : help_lines(language)) EXPECT_FALSE(line.empty());
    }
    // Lines further down the lists are compared too, so that a swapped or shifted entry shows up.
    EXPECT_EQ(help_lines(gizmo::FRENCH)[1],
              "Nous collectons des données d’utilisation et des journaux d’erreurs pour améliorer "
              "Quovix.");
    EXPECT_EQ(help_lines(gizmo::GERMAN)[3], "Kostenlos, ohne Registrierung.");
    EXPECT_EQ(help_lines(gizmo::CHINESE)[3], "免费使用，无需注册。");
}

// --- the scene ---

Fonts builtin_only() {
    // The empty second member stands for a system without a CJK font.
    return {quovix::native_text::font_bytes(), {}};
}

// The characters a Chinese layout shows: title and subtitle are included because the CJK face
// draws them too. Repeated characters stay in the list.
std::vector<char32_t> fixture_code_points() {
    std::vector<char32_t> out;
    auto add = [&](std::string_view text) {
        for (char32_t c : quovix::native_text::decode_utf8(text)) out.push_back(c);
    };
    add(TITLE);
    add(SUBTITLE);
    for (std::string_view line : help_lines(gizmo::CHINESE)) add(line);
    return out;
}

const std::vector<unsigned char>& box_font() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid wherever it is held.
    static const std::vector<unsigned char> bytes =
        quovix::welcome_test::box_font(fixture_code_points());
    return bytes;
}

// Owns a directory for one test: created by the constructor and deleted with its contents when the
// object goes out of scope, also when an assertion ends the test early.
class TempDir {
public:
    TempDir() {
        // The process id separates test processes running at the same time, the object's address
        // separates live objects within one process.
        path_ = std::filesystem::temp_directory_path() /
                ("quovix_welcome_" + std::to_string(::getpid()) + "_" +
                 std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        // With an error code, remove_all reports a failure there instead of throwing a filesystem
        // error out of a destructor, which would end the program.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::filesystem::path write(const std::string& name, std::span<const unsigned char> bytes) {
        const auto p = path_ / name;
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is returned. Binary mode keeps the bytes from being translated.
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return p;
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

TEST(WelcomeCjk, FirstPathThatParsesIsTaken) {
    TempDir dir;
    const std::vector<unsigned char> junk{'j', 'u', 'n', 'k'};
    // missing.ttc is only named, never written. The search has to pass over a file that does not
    // exist and one that does not parse before it reaches box.ttf.
    const std::vector<std::filesystem::path> paths{
        dir.path() / "missing.ttc", dir.write("junk.ttc", junk), dir.write("box.ttf", box_font())};
    const auto found = read_cjk_font(paths);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, box_font());
    // Without the last path there is nothing usable, and the result is empty rather than the junk
    // bytes.
    EXPECT_FALSE(read_cjk_font(std::span(paths).first(2)).has_value());
    // The order is compared as well, since the first font that parses wins.
    EXPECT_EQ(default_cjk_paths(), (std::vector<std::filesystem::path>{
                                       "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
                                       "/usr/share/fonts/noto-cjk/NotoSansCJK-Regular.ttc"}));
}

TEST(WelcomeCjk, ChineseWithoutTheFontShowsEnglish) {
    const Viewport viewport{1280, 720, 1.0f};
    const Lettering zh = layout(builtin_only(), gizmo::CHINESE, viewport);
    const Lettering en = layout(builtin_only(), gizmo::ENGLISH, viewport);
    EXPECT_EQ(zh.font, FontId::BuiltIn);
    // The texts fall back together with the face, so no Chinese text is laid out in a face that
    // may lack its glyphs.
    EXPECT_EQ(zh.lines, en.lines);
    EXPECT_EQ(zh.lines[2].text, help_lines(gizmo::ENGLISH)[0]);
    // Bytes that are no font count as none.
    const std::vector<unsigned char> junk{'j', 'u', 'n', 'k'};
    const Fonts broken{quovix::native_text::font_bytes(), junk};
    // Separate caches, so neither scene can pick up meshes made for the other.
    GlyphCache a, b;
    EXPECT_EQ(welcome_vertices(broken, gizmo::CHINESE, viewport, true, a),
              welcome_vertices(builtin_only(), gizmo::ENGLISH, viewport, true, b));
}

TEST(WelcomeCjk, ChineseWithTheFontWrapsBetweenCharacters) {
    const Fonts fonts{quovix::native_text::font_bytes(), box_font()};
    // Logical width 60: a 100 px limit, 7 box glyphs of 14 px.
    const Lettering zh = layout(fonts, gizmo::CHINESE, {60, 720, 1.0f});
    EXPECT_EQ(zh.font, FontId::Cjk);
    // Protects the access to index 4 below.
    ASSERT_GT(zh.lines.size(), 4u);
    EXPECT_EQ(zh.lines[2].text, "点击“打开”按");
    EXPECT_EQ(zh.lines[3].text, "钮选择模型或点");
    EXPECT_EQ(zh.lines[4].text, "云。");
    // Other languages keep the built-in face even with the CJK face at hand.
    EXPECT_EQ(layout(fonts, gizmo::GERMAN, {60, 720, 1.0f}).font, FontId::BuiltIn);

    GlyphCache cache;
    const auto placed = geometry(fonts, gizmo::CHINESE, {1280, 720, 1.0f}, false, cache);
    EXPECT_FALSE(placed.empty());
    // The space is among the cached characters. In this font it is a box like the others, unlike
    // in the built-in face, where its mesh is empty.
    for (const auto& [key, mesh] : cache.meshes) {
        EXPECT_EQ(std::get<0>(key), FontId::Cjk);
        EXPECT_EQ(mesh.size(), 36u) << "one box: 12 cap and 24 wall vertices";
    }
}

// Reduces the vertices to their distinct colours, so a comparison finds both missing and
// unexpected ones.
std::set<std::array<std::uint8_t, 4>> colors(const std::vector<vertex::SceneVertex>& v) {
    std::set<std::array<std::uint8_t, 4>> out;
    for (const auto& x : v) out.insert(x.color);
    return out;
}

// The shade is applied to the float channels before they become bytes. Shading the finished bytes
// could round differently.
std::array<std::uint8_t, 4> bytes(const std::array<float, 3>& c, float shade = 1.0f) {
    return vertex::color_bytes({c[0] * shade, c[1] * shade, c[2] * shade, 1.0f});
}

TEST(WelcomeScene, ColoursByLineStyleAndTheme) {
    GlyphCache cache;
    // Both themes share one cache, so a help colour kept from the dark pass would show up in the
    // light one.
    for (const bool dark : {true, false}) {
        const auto v =
            welcome_vertices(builtin_only(), gizmo::ENGLISH, {1280, 720, 1.0f}, dark, cache);
        ASSERT_FALSE(v.empty());
        const auto& help = dark ? HELP_COLOR_DARK : HELP_COLOR_LIGHT;
        // Four colours: caps and walls of the accent lines, caps and walls of the help.
        EXPECT_EQ(colors(v), (std::set{bytes(ACCENT_COLOR), bytes(ACCENT_COLOR, WALL_SHADE),
                                       bytes(help), bytes(help, WALL_SHADE)}));
        // The title in accent blue; alpha opaque, no normal, slot 0 throughout.
        EXPECT_EQ(v.front().color[3], 255);
        // Fixes the actual bytes. The set above is computed from the same constant and would
        // follow a change to it.
        EXPECT_EQ(bytes(ACCENT_COLOR), (std::array<std::uint8_t, 4>{31, 97, 230, 255}));
        for (const auto& x : v) {
            EXPECT_EQ(x.normal, (std::array<std::int8_t, 4>{0, 0, 0, 0}));
            EXPECT_EQ(x.slot, 0u);
        }
    }
}

TEST(WelcomeScene, LinesStackDownwardCentredWithTheirDepths) {
    GlyphCache cache;
    const auto placed = geometry(builtin_only(), gizmo::ENGLISH, {1280, 720, 1.0f}, true, cache);
    float accent_low = INFINITY, help_high = -INFINITY, x_lo = INFINITY, x_hi = -INFINITY;
    for (const Vertex& v : placed) {
        // The vertices come back as one list, and only the colour tells which style a vertex
        // belongs to. The wall shade has to be tested too, or the title's walls would count as
        // help.
        const bool accent = v.color == ACCENT_COLOR ||
                            v.color == std::array<float, 3>{ACCENT_COLOR[0] * WALL_SHADE,
                                                            ACCENT_COLOR[1] * WALL_SHADE,
                                                            ACCENT_COLOR[2] * WALL_SHADE};
        EXPECT_GE(v.position[2], 0.0f);
        // The scene replaces the unit depth of extrude() by a depth per line style.
        EXPECT_LE(v.position[2], accent ? ACCENT_DEPTH : HELP_DEPTH);
        if (accent)
            accent_low = std::min(accent_low, v.position[1]);
        else
            help_high = std::max(help_high, v.position[1]);
        x_lo = std::min(x_lo, v.position[0]);
        x_hi = std::max(x_hi, v.position[0]);
    }
    // y points up, so the lowest accent vertex has to lie above the highest help vertex.
    EXPECT_GT(accent_low, help_high) << "the title lines stand above the help";
    // Centred: the widest line (the title at 64 px) reaches about as far either way.
    EXPECT_NEAR(x_lo, -x_hi, 8.0f);
    // Half of the 1280 pixels: the lettering stays inside the viewport.
    EXPECT_LT(x_hi, 640.0f);
}

TEST(WelcomeScene, ScaleFactorDividesTheViewportAndStopsAtOneHalf) {
    GlyphCache cache;
    const auto at = [&](std::uint32_t w, std::uint32_t h, float scale) {
        return geometry(builtin_only(), gizmo::ENGLISH, {w, h, scale}, true, cache);
    };
    // 1280 / 2 and 800 / 2 are 640 and 400, so both calls see the same logical viewport and must
    // agree exactly.
    EXPECT_EQ(at(1280, 800, 2.0f), at(640, 400, 1.0f));
    // The scale of 0.25 is raised to 0.5: 640 / 0.5 = 1280 and 400 / 0.5 = 800. Without that floor
    // the viewport would be 2560 by 1600.
    EXPECT_EQ(at(640, 400, 0.25f), at(1280, 800, 1.0f));
    // 800 / 2 = 400 logical pixels: short, so the title is smaller than at 800.
    const Lettering tall = layout(builtin_only(), gizmo::ENGLISH, {1280, 800, 1.0f});
    // 400 logical pixels are below the limit of 450, which selects 44, 24 and 12 instead of 64, 30
    // and 14.
    const Lettering small = layout(builtin_only(), gizmo::ENGLISH, {1280, 800, 2.0f});
    EXPECT_EQ(tall.lines[0].size, 64.0f);
    EXPECT_EQ(small.lines[0].size, 44.0f);
    EXPECT_EQ(small.lines[1].size, 24.0f);
    EXPECT_EQ(small.lines[2].size, 12.0f);
}

TEST(WelcomeScene, GlyphsAreExtrudedOncePerFontCharacterAndSegments) {
    GlyphCache cache;
    const Viewport viewport{1280, 720, 1.0f};
    const auto first = welcome_vertices(builtin_only(), gizmo::ENGLISH, viewport, true, cache);
    // Distinct (character, segments): accent lines at 16, help lines at 6; the space has a glyph
    // without contours and still takes an entry.
    std::set<std::pair<char32_t, unsigned>> expected;
    // Derived from the laid-out lines, so the expectation follows changes to the texts. A
    // character used in both styles counts twice, once for each segment count.
    for (const Line& line : layout(builtin_only(), gizmo::ENGLISH, viewport).lines)
        for (char32_t c : quovix::native_text::decode_utf8(line.text))
            expected.insert({c, line.accent ? ACCENT_SEGMENTS : HELP_SEGMENTS});
    EXPECT_EQ(cache.meshes.size(), expected.size());
    EXPECT_TRUE(cache.meshes.contains({FontId::BuiltIn, U' ', HELP_SEGMENTS}));
    EXPECT_TRUE(cache.meshes.at({FontId::BuiltIn, U' ', HELP_SEGMENTS}).empty());
    // Theme and placement changes only transform the cached meshes.
    const std::size_t entries = cache.meshes.size();
    const auto light = welcome_vertices(builtin_only(), gizmo::ENGLISH, viewport, false, cache);
    // A width of 300 shrinks the title, but the characters and their segment counts stay the same,
    // so no new mesh is needed.
    const auto moved =
        welcome_vertices(builtin_only(), gizmo::ENGLISH, {300, 720, 1.0f}, true, cache);
    EXPECT_EQ(cache.meshes.size(), entries);
    // Same vertices in number, different in colour.
    EXPECT_EQ(light.size(), first.size());
    EXPECT_NE(light, first);
    EXPECT_NE(moved, first);
    GlyphCache cold;
    EXPECT_EQ(welcome_vertices(builtin_only(), gizmo::ENGLISH, viewport, true, cold), first);
}

TEST(WelcomeScene, BrokenBuiltInFontGivesNothing) {
    GlyphCache cache;
    const std::vector<unsigned char> junk{'j', 'u', 'n', 'k'};
    // Unreadable bytes lead to an empty scene, not to an error the caller has to handle.
    EXPECT_TRUE(
        welcome_vertices({junk, {}}, gizmo::ENGLISH, {1280, 720, 1.0f}, true, cache).empty());
    EXPECT_TRUE(layout({junk, {}}, gizmo::ENGLISH, {1280, 720, 1.0f}).lines.empty());
}

TEST(WelcomeScene, WindowLayoutGivesTheViewportBetweenTheStrips) {
    // The expected viewport height is the window height less the three strips: 800 - 40 - 30 - 20
    // = 710. The width is viewport_width, 1000, as it stands. The left offset does not enter the
    // expected viewport.
    quovix::native_renderer::layout::Layout window;
    window.width = 1400;
    window.height = 800;
    window.top = 40;
    window.bottom = 30;
    window.advice = 20;
    window.left = 200;
    window.viewport_width = 1000;
    window.scale = 2.0f;
    GlyphCache cache;
    // 710 physical pixels high at scale 2: 355 logical, the short sizes.
    EXPECT_EQ(welcome_vertices(window, true, gizmo::ENGLISH),
              welcome_vertices(Fonts::system(), gizmo::ENGLISH, {1000, 710, 2.0f}, true, cache));
    // Confirms that the scale was applied: 710 unscaled would give the subtitle 30, not 24.
    EXPECT_EQ(layout(Fonts::system(), gizmo::ENGLISH, {1000, 710, 2.0f}).lines[1].size, 24.0f);
}

} // namespace
