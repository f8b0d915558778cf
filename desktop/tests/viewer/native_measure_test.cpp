// The measurement tool as tables: kind names, dimension and angle figures, the ten kinds'
// clicks and refusals, box dimensions, face boundaries on the 0.1 mm weld grid, fastener
// centres and chains; then the renderer's side on small synthetic scenes: the event payload,
// the fastener test, an element's triangles and the edge under a snapped click.
#include "viewer/native_measure/measure.hpp"
#include "viewer/native_renderer/picking/scene_geometry.hpp"
#include "viewer/native_renderer/tools/measure_event.hpp"
#include "viewer/native_renderer/tools/measurement.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>

namespace quovix::native_measure {
namespace {

using Triangles = std::vector<Triangle>;
constexpr Vec3 ZERO{0, 0, 0};
constexpr Vec3 UP{0, 0, 1};

std::vector<std::string> texts(const Drawing& d) {
    std::vector<std::string> out;
    for (const DrawingLabel& l : d.labels) out.push_back(l.text);
    return out;
}

void expect_near(const Vec3& a, const Vec3& b, float tolerance = 1e-5f) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], tolerance) << i;
}

// A rectangle in the plane z = `z` as two triangles, counter-clockwise seen from above.
Triangles rectangle(float x0, float y0, float x1, float y1, float z = 0.0f) {
    return {{Vec3{x0, y0, z}, Vec3{x1, y0, z}, Vec3{x1, y1, z}},
            {Vec3{x0, y0, z}, Vec3{x1, y1, z}, Vec3{x0, y1, z}}};
}

// A closed box of 12 triangles over its 8 corners.
Triangles box(const Vec3& lo, const Vec3& hi) {
    const auto c = [&](int i) {
        return Vec3{(i & 1) ? hi[0] : lo[0], (i & 2) ? hi[1] : lo[1], (i & 4) ? hi[2] : lo[2]};
    };
    const int faces[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1},
                             {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
    Triangles out;
    for (const auto& f : faces) {
        out.push_back({c(f[0]), c(f[1]), c(f[2])});
        out.push_back({c(f[0]), c(f[2]), c(f[3])});
    }
    return out;
}

// One connected strip of `vertices` (even) welded vertices, 1 cm apart, starting at x0.
Triangles strip(int vertices, float x0) {
    Triangles out;
    const auto v = [&](int i) { return Vec3{x0 + float(i / 2) * 0.01f, float(i % 2) * 0.01f, 0}; };
    for (int i = 0; i + 2 < vertices; ++i) out.push_back({v(i), v(i + 1), v(i + 2)});
    return out;
}

// ---- kinds --------------------------------------------------------------------------------------

TEST(MeasureKind, ParsesOnlyTheExactNames) {
    const std::pair<const char*, std::optional<int>> cases[] = {{"distance", 0},
                                                                {"xyz", 1},
                                                                {"angle", 2},
                                                                {"bolt", 4},
                                                                {"radius", 8},
                                                                {"angle2", 9},
                                                                {"Distance", std::nullopt},
                                                                {"angle ", std::nullopt},
                                                                {"", std::nullopt},
                                                                {"ANGLE2", std::nullopt}};
    for (const auto& [name, value] : cases) {
        const std::optional<Kind> kind = Kind::parse(name);
        ASSERT_EQ(kind.has_value(), value.has_value()) << name;
        if (kind) {
            EXPECT_EQ(int(kind->value), *value) << name;
            EXPECT_EQ(kind->name(), name);
        }
    }
    EXPECT_FALSE(Kind::from_byte(10));
}

// ---- the two drawing primitives -----------------------------------------------------------------

TEST(MeasureDrawing, ADimensionNeedsAMicrometreAndLabelsMillimetres) {
    struct Case {
        Vec3 b;
        const char* prefix;
        std::vector<std::string> labels;
    };
    const Case cases[] = {
        {ZERO, "", {}},
        {Vec3{1e-7f, 0, 0}, "", {}},
        {Vec3{1.25f, 0, 0}, "\u0394X ", {"\u0394X 1,250.0 mm"}},
        {Vec3{0, 3, 4}, "", {"5,000.0 mm"}},
    };
    for (const Case& c : cases) {
        Drawing d;
        d.dimension(ZERO, c.b, c.prefix);
        EXPECT_EQ(texts(d), c.labels);
        EXPECT_EQ(d.lines.size(), c.labels.size());
        if (!d.labels.empty())
            expect_near(d.labels[0].position, {c.b[0] / 2, c.b[1] / 2, c.b[2] / 2});
    }
}

TEST(MeasureDrawing, AnAngleDrawsLegsArcAndDegrees) {
    Drawing right;
    right.angle({1, 0, 0}, ZERO, {0, 2, 0});
    EXPECT_EQ(texts(right), std::vector<std::string>{"90.00\u00B0"});
    EXPECT_EQ(right.lines.size(), 2u + 32u);
    // The label sits mid-arc, at a quarter of the shorter leg.
    const float h = 0.25f * std::sqrt(0.5f);
    expect_near(right.labels[0].position, {h, h, 0});

    Drawing straight; // collinear, on opposite sides: legs only, label along the first leg
    straight.angle({-2, 0, 0}, ZERO, {4, 0, 0});
    EXPECT_EQ(texts(straight), std::vector<std::string>{"180.00\u00B0"});
    EXPECT_EQ(straight.lines.size(), 2u);
    expect_near(straight.labels[0].position, {-0.5f, 0, 0});

    Drawing none;
    none.angle(ZERO, ZERO, {1, 0, 0});
    EXPECT_TRUE(none.empty());
}

// ---- the state machine
// ---------------------------------------------------------------------------

State of(Kind::Value kind) {
    State s;
    s.kind = Kind{kind};
    return s;
}

bool click(State& s, const Vec3& p, const Vec3& n = ZERO,
           const std::optional<MeasureEdge>& edge = std::nullopt, const Triangles& t = {}) {
    return s.click(p, n, edge, t);
}

TEST(MeasureState, XyzLabelsTheLegsAndRefusesEqualPoints) {
    State s = of(Kind::xyz);
    EXPECT_TRUE(click(s, ZERO));
    EXPECT_FALSE(click(s, ZERO)); // every leg zero: no label
    EXPECT_EQ(s.points, std::vector<Vec3>{ZERO});
    EXPECT_TRUE(s.drawings.empty());
    EXPECT_TRUE(click(s, {1, 0, 0}));
    ASSERT_EQ(s.drawings.size(), 1u);
    EXPECT_EQ(s.drawings[0].lines.size(), 2u);
    EXPECT_EQ(texts(s.drawings[0]), (std::vector<std::string>{"\u0394X 1,000.0 mm", "1,000.0 mm"}));
    EXPECT_TRUE(s.points.empty());
}

TEST(MeasureState, AngleAndRadiusFinishOnTheThirdPoint) {
    State angle = of(Kind::angle);
    for (const Vec3& p : {Vec3{1, 0, 0}, ZERO, Vec3{0, 1, 0}}) EXPECT_TRUE(click(angle, p));
    ASSERT_EQ(angle.drawings.size(), 1u);
    EXPECT_EQ(texts(angle.drawings[0]), std::vector<std::string>{"90.00\u00B0"});

    State collinear = of(Kind::radius);
    EXPECT_TRUE(click(collinear, ZERO));
    EXPECT_TRUE(click(collinear, {1, 0, 0}));
    EXPECT_FALSE(click(collinear, {2, 0, 0}));
    EXPECT_EQ(collinear.points.size(), 2u);

    State circle = of(Kind::radius);
    for (const Vec3& p : {Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{-1, 0, 0}})
        EXPECT_TRUE(click(circle, p));
    ASSERT_EQ(circle.drawings.size(), 1u);
    const Drawing& d = circle.drawings[0];
    EXPECT_EQ(texts(d), std::vector<std::string>{"R 1,000.0 mm"});
    ASSERT_EQ(d.lines.size(), 64u + 1u); // the circle, then the radius
    for (std::size_t k = 0; k < 64; ++k) {
        const Vec3& p = d.lines[k][0];
        EXPECT_NEAR(std::hypot(p[0], p[1]), 1.0f, 1e-5f) << k;
    }
    expect_near(d.lines[63][1], d.lines[0][0]); // closed
}

TEST(MeasureState, PlaneFacesMustBeParallelWithinACosineOf0999) {
    struct Case {
        float cosine;
        bool taken;
    };
    for (const Case c : {Case{1.0f, true}, Case{0.9995f, true}, Case{0.998f, false}}) {
        State s = of(Kind::plane);
        EXPECT_FALSE(click(s, ZERO, {0, 0, 0.5f})) << "no usable normal";
        EXPECT_TRUE(click(s, ZERO, UP));
        const float sine = std::sqrt(1.0f - c.cosine * c.cosine);
        EXPECT_EQ(click(s, {5, 0, 2}, {sine, 0, c.cosine}), c.taken) << c.cosine;
        if (!c.taken) {
            // The first face stays picked: a parallel face still measures from it.
            EXPECT_TRUE(click(s, {7, 1, 3}, {0, 0, -1}));
            ASSERT_EQ(s.drawings.size(), 1u);
            EXPECT_EQ(texts(s.drawings[0]), std::vector<std::string>{"3,000.0 mm"});
            expect_near(s.drawings[0].lines[0][1], {0, 0, 3});
        } else {
            EXPECT_EQ(texts(s.drawings[0]), std::vector<std::string>{"2,000.0 mm"}) << c.cosine;
        }
    }
}

TEST(MeasureState, AxisMeasuresInPlanAndProjectIn3d) {
    const MeasureEdge edge{{-1, 0, 0}, {1, 0, 0}};
    State axis = of(Kind::axis);
    EXPECT_TRUE(click(axis, {0, 0, 2}));
    EXPECT_FALSE(click(axis, {0, 0, 0})) << "no edge";
    EXPECT_FALSE(click(axis, {0, 0, 0}, ZERO, MeasureEdge{{0, 0, 0}, {0, 0, 5}})) << "vertical";
    EXPECT_TRUE(click(axis, {0, 0, 0}, ZERO, edge));
    ASSERT_EQ(axis.drawings.size(), 1u);
    EXPECT_TRUE(axis.drawings[0].labels.empty());
    ASSERT_EQ(axis.drawings[0].lines.size(), 1u);
    expect_near(axis.drawings[0].lines[0][0], {-1, 0, 2}); // the edge at the point's height

    State project = of(Kind::project);
    EXPECT_TRUE(click(project, {0, 0, 2}));
    EXPECT_TRUE(click(project, {9, 9, 9}, ZERO, edge)); // the second point is not used
    ASSERT_EQ(project.drawings.size(), 1u);
    EXPECT_EQ(texts(project.drawings[0]), std::vector<std::string>{"2,000.0 mm"});
    // The foot lies on the infinite line, past the segment.
    State beyond = of(Kind::project);
    click(beyond, {3, 1, 0});
    EXPECT_TRUE(click(beyond, ZERO, ZERO, edge));
    expect_near(beyond.drawings[0].lines[0][1], {3, 0, 0});
}

TEST(MeasureState, Angle2MeasuresBetweenTwoEdgesAndShowsTheFirst) {
    State s = of(Kind::angle2);
    EXPECT_FALSE(click(s, ZERO));
    EXPECT_TRUE(click(s, ZERO, ZERO, MeasureEdge{{0, 0, 0}, {2, 0, 0}}));
    EXPECT_EQ(s.preview(std::nullopt).lines.size(), 1u); // the chosen edge stays visible
    EXPECT_TRUE(click(s, ZERO, ZERO, MeasureEdge{{5, 5, 0}, {5, 8, 0}}));
    ASSERT_EQ(s.drawings.size(), 1u);
    EXPECT_EQ(texts(s.drawings[0]), std::vector<std::string>{"90.00\u00B0"});
    EXPECT_FALSE(s.first_edge);
}

TEST(MeasureState, DistanceIsKeptOnlyWithTwoPointsOrMore) {
    State one = of(Kind::distance);
    EXPECT_TRUE(click(one, ZERO));
    one.keep_distance();
    EXPECT_TRUE(one.drawings.empty());

    State three = of(Kind::distance);
    for (const Vec3& p : {ZERO, Vec3{1, 0, 0}, Vec3{1, 2, 0}}) EXPECT_TRUE(click(three, p));
    EXPECT_TRUE(three.drawings.empty()) << "a distance never finishes on a click";
    EXPECT_EQ(texts(three.preview(Vec3{1, 2, 3})).size(), 3u);
    three.keep_distance();
    ASSERT_EQ(three.drawings.size(), 1u);
    EXPECT_EQ(texts(three.drawings[0]), (std::vector<std::string>{"1,000.0 mm", "2,000.0 mm"}));
}

TEST(MeasureState, ClearKeepsTheKind) {
    State s = of(Kind::xyz);
    click(s, ZERO);
    click(s, {1, 1, 1});
    click(s, {2, 0, 0});
    s.bolt_centers = {ZERO};
    s.clear();
    EXPECT_TRUE(s.drawings.empty());
    EXPECT_TRUE(s.points.empty());
    EXPECT_TRUE(s.bolt_centers.empty());
    EXPECT_EQ(s.kind.value, Kind::xyz);
    click(s, ZERO);
    EXPECT_TRUE(click(s, {0, 0, 1}));
    EXPECT_EQ(s.drawings.size(), 1u);
}

TEST(MeasureState, AFaceClickDimensionsTheOuterBoundaryOnly) {
    // A 4 x 2 plate with a 1 x 1 hole, as eight triangles around the hole.
    const Vec3 o[4] = {{0, 0, 0}, {4, 0, 0}, {4, 2, 0}, {0, 2, 0}};
    const Vec3 i[4] = {{1, 0.5f, 0}, {2, 0.5f, 0}, {2, 1.5f, 0}, {1, 1.5f, 0}};
    Triangles ring;
    for (int k = 0; k < 4; ++k) {
        const int n = (k + 1) % 4;
        ring.push_back({o[k], o[n], i[n]});
        ring.push_back({o[k], i[n], i[k]});
    }
    State s = of(Kind::face);
    EXPECT_FALSE(click(s, {0.5f, 0.5f, 0}, ZERO, std::nullopt, ring)) << "no normal";
    EXPECT_TRUE(click(s, {0.5f, 0.5f, 0}, UP, std::nullopt, ring));
    ASSERT_EQ(s.drawings.size(), 1u);
    std::vector<std::string> sides = texts(s.drawings[0]);
    std::ranges::sort(sides);
    EXPECT_EQ(sides,
              (std::vector<std::string>{"2,000.0 mm", "2,000.0 mm", "4,000.0 mm", "4,000.0 mm"}));
}

TEST(MeasureState, BoltCapturesCentresThenDimensionsOnThePlate) {
    State s = of(Kind::bolt);
    EXPECT_FALSE(click(s, ZERO, UP, std::nullopt, {})) << "nothing fastener-like";
    Triangles bolts = box({-0.01f, -0.01f, 0}, {0.01f, 0.01f, 0.05f});
    EXPECT_TRUE(click(s, ZERO, UP, std::nullopt, bolts));
    ASSERT_EQ(s.bolt_centers.size(), 1u);
    EXPECT_TRUE(s.drawings.empty());
    EXPECT_FALSE(click(s, ZERO, ZERO, std::nullopt, {})) << "the plate needs a normal";
    EXPECT_TRUE(click(s, ZERO, UP, std::nullopt, rectangle(-0.2f, -0.1f, 0.3f, 0.1f)));
    ASSERT_EQ(s.drawings.size(), 1u);
    EXPECT_EQ(s.drawings[0].labels.size(), 4u);
    EXPECT_TRUE(s.bolt_centers.empty());
}

// ---- box dimensions ----------------------------------------------------------------------------

TEST(MeasureBox, AWorldBoxHas15SegmentsAndFourLabels) {
    State s;
    s.dimensions_in_frame(ZERO, {1, 2, 3}, {Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}});
    ASSERT_EQ(s.drawings.size(), 1u);
    const Drawing& d = s.drawings[0];
    EXPECT_EQ(d.lines.size(), 15u);
    EXPECT_EQ(texts(d), (std::vector<std::string>{"X 1,000.0 mm", "Y 2,000.0 mm", "Z 3,000.0 mm",
                                                  "V 6.000000 m\u00B3"}));
    expect_near(d.labels[3].position, {0.5f, 1, 1.5f});
}

TEST(MeasureBox, AnElementIsDimensionedAlongItsLargestFace) {
    // A 2 x 0.5 x 0.1 slab turned 30 degrees about Z: its own frame gives the true sizes.
    const float a = std::numbers::pi_v<float> / 6.0f;
    Triangles slab = box({0, 0, 0}, {2, 0.5f, 0.1f});
    for (Triangle& t : slab)
        for (Vec3& v : t)
            v = {v[0] * std::cos(a) - v[1] * std::sin(a), v[0] * std::sin(a) + v[1] * std::cos(a),
                 v[2]};
    State s;
    EXPECT_FALSE(s.oriented_dimensions({}));
    ASSERT_TRUE(s.oriented_dimensions(slab));
    std::vector<std::string> labels = texts(s.drawings[0]);
    ASSERT_EQ(labels.size(), 4u);
    EXPECT_EQ(labels[0], "X 2,000.0 mm");
    EXPECT_EQ(labels[1], "Y 500.0 mm");
    EXPECT_EQ(labels[2], "Z 100.0 mm");
    EXPECT_EQ(labels[3], "V 0.100000 m\u00B3");
}

// ---- face boundaries and welding ----------------------------------------------------------------

TEST(MeasureWeld, KeysFollowTheTenthMillimetreGrid) {
    EXPECT_EQ(weld_key({1.00002f, 0, 0})[0], 10000);
    EXPECT_EQ(weld_key({1.00004f, 0, 0})[0], 10000);
    EXPECT_EQ(weld_key({1.00006f, 0, 0})[0], 10001);
    EXPECT_EQ(weld_key({-0.00016f, 0, 0})[0], -2);
    EXPECT_EQ(weld_key({std::numeric_limits<float>::quiet_NaN(), 0, 0})[0], 0);
    EXPECT_EQ(weld_key({1e30f, -1e30f, 0})[0], std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(weld_key({1e30f, -1e30f, 0})[1], std::numeric_limits<std::int64_t>::min());
}

TEST(MeasureFace, ASquareGivesItsFourCornersWhateverItsSplit) {
    const auto corners = face_perimeter(rectangle(0, 0, 1, 1), {0.5f, 0.5f, 0}, UP);
    ASSERT_TRUE(corners);
    EXPECT_EQ(corners->size(), 4u);
    // A vertex in the middle of the bottom side: three triangles, still four corners.
    const Triangles three = {{Vec3{0, 0, 0}, Vec3{0.5f, 0, 0}, Vec3{0, 1, 0}},
                             {Vec3{0.5f, 0, 0}, Vec3{1, 1, 0}, Vec3{0, 1, 0}},
                             {Vec3{0.5f, 0, 0}, Vec3{1, 0, 0}, Vec3{1, 1, 0}}};
    const auto welded = face_perimeter(three, ZERO, UP);
    ASSERT_TRUE(welded);
    EXPECT_EQ(welded->size(), 4u);
    EXPECT_FALSE(face_perimeter(rectangle(0, 0, 1, 1), ZERO, {0, 0, 0.5f}));
    EXPECT_FALSE(face_perimeter(rectangle(0, 0, 1, 1, 0.01f), ZERO, UP)) << "another plane";
    EXPECT_FALSE(face_perimeter({}, ZERO, UP));
}

TEST(MeasureFace, CornersOnOneGridStepWeldAndOthersLeaveACrack) {
    // Two rectangles side by side; the right one's shared side is moved by a fraction of a
    // millimetre. Welded, the shared side is inner and the face is the whole 3 x 1 strip; not
    // welded, both sides are boundary and the larger right rectangle alone is the face.
    struct Case {
        float x;
        float min_x;
    };
    for (const Case c : {Case{1.00004f, 0.0f}, Case{1.00002f, 0.0f}, Case{1.00006f, 1.00006f}}) {
        Triangles t = rectangle(0, 0, 1.00004f, 1);
        const Triangles right = rectangle(c.x, 0, 3, 1);
        t.insert(t.end(), right.begin(), right.end());
        const auto corners = face_perimeter(t, ZERO, UP);
        ASSERT_TRUE(corners) << c.x;
        EXPECT_EQ(corners->size(), 4u) << c.x;
        float min_x = 10;
        for (const Vec3& v : *corners) min_x = std::min(min_x, v[0]);
        EXPECT_FLOAT_EQ(min_x, c.min_x) << c.x;
    }
}

TEST(MeasureFace, ASliverThatWeldsToASegmentDoesNotBreakTheBoundary) {
    // The bottom side has two corners 0.01 mm apart, joined by a sliver that welds flat.
    const Vec3 p0{0, 0, 0}, p1{1, 0, 0}, p2{1, 1, 0}, p3{0, 1, 0};
    const Vec3 a{0.5f, 0, 0}, a2{0.50001f, 0, 0};
    const Triangles t = {{p0, a, p3}, {a2, p1, p2}, {a, a2, p2}, {a, p2, p3}};
    const auto corners = face_perimeter(t, ZERO, UP);
    ASSERT_TRUE(corners);
    EXPECT_EQ(corners->size(), 4u);
}

// ---- fastener centres and chains ----------------------------------------------------------------

TEST(MeasureBolts, OnlySizeablePiecesGiveCentres) {
    struct Case {
        int big;
        std::size_t centres;
    };
    for (const Case c : {Case{100, 1}, Case{50, 5}}) {
        Triangles t = strip(c.big, 10.0f);
        for (int k = 0; k < 4; ++k) {
            const Triangles b = box({float(k), 0, 0}, {float(k) + 0.1f, 0.1f, 0.1f});
            t.insert(t.end(), b.begin(), b.end());
        }
        EXPECT_EQ(component_centers(t).size(), c.centres) << c.big;
    }
    const std::vector<Vec3> one = component_centers(box({1, 2, 3}, {2, 4, 4}));
    ASSERT_EQ(one.size(), 1u);
    expect_near(one[0], {1.5f, 3, 3.5f});
    EXPECT_TRUE(
        component_centers(Triangles{{Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3{0, 1, 0}}}).empty());
}

TEST(MeasureBolts, ChainsRunFromPlateEdgeThroughTheRowsToTheOtherEdge) {
    const std::vector<Vec3> single = {ZERO};
    const Triangles plate = rectangle(-0.2f, -0.1f, 0.3f, 0.1f);
    Drawing d = bolt_dimensions(single, {0, 0, 0}, UP, plate);
    std::vector<std::string> labels = texts(d);
    std::ranges::sort(labels);
    EXPECT_EQ(labels, (std::vector<std::string>{"100.0 mm", "100.0 mm", "200.0 mm", "300.0 mm"}));
    EXPECT_TRUE(bolt_dimensions(single, ZERO, UP, {}).empty());
    // Centres above the plate are projected onto the clicked face.
    d = bolt_dimensions(std::vector<Vec3>{{0, 0, 0.05f}}, ZERO, UP, plate);
    for (const Segment& s : d.lines) EXPECT_EQ(s[0][2], 0.0f);
}

TEST(MeasureBolts, RowsCloserThanAMillimetreAreOneRow) {
    const std::vector<Vec3> centres = {
        {-0.1f, 0, 0}, {-0.0995f, 0, 0}, {0.1f, 0, 0}, {0.1005f, 0, 0}};
    const Drawing d = bolt_dimensions(centres, ZERO, UP, {});
    EXPECT_EQ(texts(d), std::vector<std::string>{"200.0 mm"}); // one span, not three
}

} // namespace
} // namespace quovix::native_measure

// ---- the renderer's side
// -------------------------------------------------------------------------

namespace quovix::native_renderer {
namespace {

using native_measure::Kind;

nlohmann::ordered_json event(std::uint8_t mode, std::span<const Vec3> points = {},
                             Kind kind = Kind{Kind::distance}, std::size_t complete = 0,
                             std::uint8_t hover = 0xFF) {
    tools::MeasureEventState state;
    state.nav_mode = mode;
    state.points = points;
    state.kind = kind;
    state.complete = complete;
    state.hover = hover;
    return tools::measure_event(state);
}

TEST(MeasureEvent, DistanceAndDeltaComeOnlyWithTwoPoints) {
    const std::vector<Vec3> points = {{1, 2, 3}, {11, 2, 3}, {0, 0, 0}};
    struct Case {
        std::size_t points;
        bool distance;
    };
    for (const Case c : {Case{0, false}, Case{1, false}, Case{2, true}, Case{3, false}}) {
        const nlohmann::ordered_json e =
            event(4, std::span(points).first(c.points), Kind{Kind::xyz}, 2, 1);
        EXPECT_EQ(e["points"], c.points);
        EXPECT_EQ(e.contains("distance"), c.distance) << e;
        EXPECT_EQ(e.contains("delta"), c.distance) << e;
        EXPECT_EQ(e["type"], "xyz");
        EXPECT_EQ(e["complete"], 2);
        EXPECT_EQ(e["hover"], "edge");
        if (c.distance) {
            EXPECT_EQ(e["distance"], 10.0);
            EXPECT_EQ(e["delta"], nlohmann::json::parse("[10.0, 0.0, 0.0]"));
        }
    }
    const std::vector<Vec3> far = {{0, 0, 0}, {std::numeric_limits<float>::infinity(), 0, 0}};
    const nlohmann::ordered_json e = event(0, far);
    EXPECT_TRUE(e["distance"].is_null());
    EXPECT_TRUE(e["delta"][0].is_null());
    EXPECT_EQ(e["delta"][1], 0.0);
}

TEST(MeasureEvent, ModeIsMeasureOnlyInMeasureModeAndHoverNamesTheSnap) {
    const std::pair<std::uint8_t, const char*> modes[] = {
        {0, "select"}, {1, "select"}, {2, "select"}, {3, "select"}, {4, "measure"}};
    for (const auto& [mode, name] : modes) EXPECT_EQ(event(mode)["mode"], name) << int(mode);
    const std::pair<std::uint8_t, nlohmann::json> hovers[] = {
        {0, "vertex"}, {1, "edge"}, {2, "face"}, {0xFF, nullptr}};
    for (const auto& [kind, name] : hovers) EXPECT_EQ(event(0, {}, Kind{}, 0, kind)["hover"], name);
    EXPECT_EQ(event(0).dump(),
              R"({"mode":"select","points":0,"type":"distance","complete":0,"hover":null})");
}

TEST(MeasureFasteners, FastenerAndOpeningTypesCount) {
    const std::pair<const char*, bool> cases[] = {
        {"IfcMechanicalFastener", true}, {"IfcFastener", true}, {"IfcOpeningStandardCase", true},
        {"IFCOPENINGELEMENT", true},     {"IfcPlate", false},   {"", false}};
    for (const auto& [name, bolt] : cases) EXPECT_EQ(tools::is_fastener_type(name), bolt) << name;
}

// A batch of slots 1 and 2 whose triangles interleave, and an instanced group of slot 1.
SceneGeometry element_scene() {
    std::vector<Vec3f> positions = {
        {0, 0, 0},       {1, 0, 0},       {0, 1, 0},       // slot 1
        {0.2f, 0.2f, 0}, {0.4f, 0.2f, 0}, {0.2f, 0.4f, 0}, // slot 2, inside slot 1's box
        {5, 5, 5},       {6, 5, 5},       {5, 6, 5}};      // slot 2, far off
    SceneGeometry scene;
    EXPECT_FALSE(
        scene.add_batch(BatchGeometry::build(positions, {0, 1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 2})));
    BatchGeometry tmpl = BatchGeometry::build({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {0, 1, 2}, {0});
    Mat4f shift = picking::IDENTITY;
    shift[12] = 10.0f; // x + 10
    const std::pair<Mat4f, std::uint32_t> occurrences[] = {{shift, 1}};
    EXPECT_FALSE(scene.add_instanced(InstancedGeometry::build(std::move(tmpl), occurrences)));
    return scene;
}

TEST(MeasureTriangles, AllOccurrencesOfTheElementAndNoNeighbour) {
    const SceneGeometry scene = element_scene();
    const Bounds batch_box{{0, 0, 0}, {1, 1, 0}};
    const auto one = tools::element_triangles(scene, batch_box, 1);
    ASSERT_EQ(one.size(), 2u); // the batch triangle, then the instance's, moved into the scene
    EXPECT_EQ(one[0][1], (Vec3{1, 0, 0}));
    EXPECT_EQ(one[1][1], (Vec3{11, 0, 0}));
    // Without a batch box the instance's box alone is searched.
    EXPECT_EQ(tools::element_triangles(scene, std::nullopt, 1).size(), 1u);
    EXPECT_TRUE(tools::element_triangles(scene, std::nullopt, 2).empty()) << "no box";
    EXPECT_TRUE(tools::element_triangles(scene, std::nullopt, 7).empty());
}

TEST(MeasureEdgeUnderCursor, TheFirstFeatureEdgeWithinTheTolerance) {
    picking::SnapHit snap;
    snap.hit.normal = {0, 0, 1};
    snap.hit.triangle = {Vec3f{0, 0, 0}, Vec3f{4, 0, 0}, Vec3f{0, 4, 0}};
    snap.hit.edges = {true, false, true}; // 0-1 and 2-0; the diagonal is no feature edge
    struct Case {
        const char* name;
        Vec3f point;
        float tolerance;
        std::optional<Vec3> a; // the edge's first corner; none: no edge
    };
    const std::vector<Case> cases{
        {"by the edge 0-1", {1.0f, 0.1f, 0}, 0.5f, Vec3{0, 0, 0}},
        {"by the edge 2-0", {0.1f, 1.0f, 0}, 0.5f, Vec3{0, 4, 0}},
        {"both near: the first in order", {0.1f, 1.0f, 0}, 1.5f, Vec3{0, 0, 0}},
        {"by the diagonal only", {1.9f, 1.9f, 0}, 0.5f, std::nullopt},
        {"just inside", {1.0f, 0.49f, 0}, 0.5f, Vec3{0, 0, 0}},
        {"just outside", {1.0f, 0.51f, 0}, 0.5f, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        snap.point = c.point;
        snap.hit.point = {1.0f, 1.0f, 0}; // the ray's hit: the snapped point is what counts
        const auto edge = tools::edge_under(snap, c.tolerance);
        ASSERT_EQ(edge.has_value(), c.a.has_value());
        if (edge) EXPECT_EQ(edge->a, *c.a);
    }
    snap.hit.normal = {0, 0, 0};
    snap.point = {1.0f, 0.1f, 0};
    EXPECT_FALSE(tools::edge_under(snap, 1.0f)) << "no surface, no edge";
}

TEST(MeasureEdgeUnderCursor, TwelvePixelsInWorldUnits) {
    // 90 degrees over 600 pixels at 30 from the eye: 2 * 30 / 600 per pixel.
    EXPECT_NEAR(tools::edge_tolerance(std::numbers::pi_v<float> / 2, 30.0f, 600), 1.2f, 1e-5f);
    EXPECT_NEAR(tools::edge_tolerance(std::numbers::pi_v<float> / 2, 30.0f, 0), 720.0f, 1e-2f);
}

// The dispatcher's commands over the real state.
class NoServices final : public tools::MeasureServices {
public:
    std::vector<native_measure::Triangle> triangles;
    std::vector<std::uint32_t> asked;
    tools::ModelIds selection;
    int emits = 0;
    std::vector<native_measure::Triangle> element_triangles(std::uint32_t slot) override {
        asked.push_back(slot);
        return triangles;
    }
    std::uint32_t model_of(std::uint32_t slot) override { return slot / 100; }
    tools::ModelIds selection_models() override { return selection; }
    void capture_bolt_selection() override {}
    void emit() override { ++emits; }
};

TEST(MeasurementTool, ClicksCopyThePointsAndResetsForgetThem) {
    native_measure::State state;
    std::vector<Vec3> measured;
    NoServices services;
    tools::MeasureSources sources;
    tools::MeasurementTool tool(state, measured, sources, services);
    EXPECT_TRUE(tool.click({0, 0, 0}, {0, 0, 1}, std::nullopt, {}));
    EXPECT_TRUE(tool.click({10, 0, 0}, {0, 0, 1}, std::nullopt, {}));
    EXPECT_EQ(measured.size(), 2u);
    tool.commit_distance();
    tool.reset_in_progress();
    EXPECT_TRUE(measured.empty());
    ASSERT_EQ(state.drawings.size(), 1u);
    EXPECT_EQ(state.drawings[0].labels[0].text, "10,000.0 mm");

    tool.set_kind(12); // out of range: the kind stays
    EXPECT_EQ(tool.kind(), 0);
    EXPECT_FALSE(tool.dimension_element(3)) << "no triangles";
    EXPECT_EQ(services.asked, std::vector<std::uint32_t>{3});
    tool.dimension_box(Bounds{{0, 0, 0}, {1, 2, 3}});
    EXPECT_EQ(state.drawings.size(), 2u);
    tool.clear();
    EXPECT_TRUE(state.drawings.empty());
    tool.emit();
    EXPECT_EQ(services.emits, 1);
}

// The models the measurements rest on, as the tool's commands record them (NoServices gives
// slot / 100 as an element's model).
TEST(MeasurementSources, RemovingAModelDropsOnlyWhatRestsOnIt) {
    native_measure::State state;
    std::vector<Vec3> measured;
    NoServices services;
    tools::MeasureSources sources;
    tools::MeasurementTool tool(state, measured, sources, services);
    const auto distance = [&](std::uint32_t first, std::uint32_t second) {
        EXPECT_TRUE(tool.click_on(first, {0, 0, 0}, {0, 0, 1}, std::nullopt, {}));
        EXPECT_TRUE(tool.click_on(second, {1, 0, 0}, {0, 0, 1}, std::nullopt, {}));
        tool.commit_distance();
        tool.reset_in_progress();
    };
    distance(1, 1); // on model 1
    distance(1, 2); // from model 1 to model 2
    services.selection = {3, 4};
    tool.dimension_box(Bounds{{0, 0, 0}, {1, 2, 3}}); // the selection on models 3 and 4
    ASSERT_EQ(state.drawings.size(), 3u);
    EXPECT_EQ(sources.kept, (std::vector<tools::ModelIds>{{1}, {1, 2}, {3, 4}}));

    EXPECT_FALSE(sources.forget_model(state, 9)) << "no measurement rests on model 9";
    EXPECT_EQ(state.drawings.size(), 3u);
    EXPECT_TRUE(sources.forget_model(state, 2));
    ASSERT_EQ(state.drawings.size(), 2u);
    EXPECT_EQ(state.drawings[1].labels.size(), 4u) << "the box is the one left after model 1's";
    EXPECT_EQ(sources.kept, (std::vector<tools::ModelIds>{{1}, {3, 4}}));
    EXPECT_TRUE(sources.forget_model(state, 4));
    EXPECT_EQ(sources.kept, (std::vector<tools::ModelIds>{{1}}));
    tool.clear();
    EXPECT_TRUE(sources.kept.empty());
}

TEST(MeasurementSources, TheMeasurementInProgressGoesWithItsModelAndARefusedPickCountsNot) {
    native_measure::State state;
    std::vector<Vec3> measured;
    NoServices services;
    tools::MeasureSources sources;
    tools::MeasurementTool tool(state, measured, sources, services);
    ASSERT_TRUE(tool.dimension_element(500) == false); // no triangles: nothing kept
    EXPECT_TRUE(sources.kept.empty());
    // A plane measurement: its first face on model 1, a refused face on model 2.
    tool.set_kind(native_measure::Kind::plane);
    EXPECT_TRUE(tool.click_on(1, {0, 0, 0}, {0, 0, 1}, std::nullopt, {}));
    EXPECT_FALSE(tool.click_on(2, {0, 0, 1}, {1, 0, 0}, std::nullopt, {}));
    EXPECT_EQ(sources.in_progress, tools::ModelIds{1});
    EXPECT_FALSE(sources.forget_model(state, 2));
    EXPECT_TRUE(state.plane_normal);
    EXPECT_TRUE(sources.forget_model(state, 1));
    EXPECT_FALSE(state.plane_normal);
    EXPECT_TRUE(state.points.empty());
    EXPECT_TRUE(sources.in_progress.empty());
    EXPECT_EQ(state.kind, native_measure::Kind{native_measure::Kind::plane});
}

} // namespace
} // namespace quovix::native_renderer
