// B-spline edge curves read from records and sampled between vertices or whole.
#include "advanced_face/curves.hpp"

#include <gtest/gtest.h>

#include "curve_fixtures.hpp"
#include "processors/capture.hpp"
#include "tessik/core/parser/scanner.hpp"
#include "test_support.hpp"

#include <cmath>
#include <string>

namespace {

namespace cv = tessik::geometry::advanced_face::curves;
namespace core = tessik::core;
using tessik::geometry::Vec3d;
using Q = tessik::geometry::tessellation::TessellationQuality;

// The nine points of the standard rational circle as #1..#9; the curve is #20.
const char* CIRCLE_POINTS =
    "#1=IFCCARTESIANPOINT((1.,0.,0.));\n#2=IFCCARTESIANPOINT((1.,1.,0.));\n"
    "#3=IFCCARTESIANPOINT((0.,1.,0.));\n#4=IFCCARTESIANPOINT((-1.,1.,0.));\n"
    "#5=IFCCARTESIANPOINT((-1.,0.,0.));\n#6=IFCCARTESIANPOINT((-1.,-1.,0.));\n"
    "#7=IFCCARTESIANPOINT((0.,-1.,0.));\n#8=IFCCARTESIANPOINT((1.,-1.,0.));\n"
    "#9=IFCCARTESIANPOINT((1.,0.,0.));\n";

// Degree and weights go into the record as written, so a failing case differs from the good circle
// in one attribute alone. The multiplicities 3, 2, 2, 2, 3 add up to 12 knots, which is 9 points +
// degree 2 + 1, so degree 2 is the one that fits this knot vector.
std::string circle(const std::string& degree, const std::string& weights) {
    return std::string(CIRCLE_POINTS) + "#20=IFCRATIONALBSPLINECURVEWITHKNOTS(" + degree +
           ",(#1,#2,#3,#4,#5,#6,#7,#8,#9),.CIRCULAR_ARC.,.T.,.F.,(3,2,2,2,3),(0.,1.,2.,3.,"
           "4.),.UNSPECIFIED.,(" +
           weights + "));\n";
}

// One weight per control point. The four corners of the square weigh cos 45° = 0.7071..., which
// makes each quadratic span an exact quarter circle; with equal weights the curve would leave
// radius 1 between the knots.
const std::string W = "1.,0.7071067811865476,1.,0.7071067811865476,1.,0.7071067811865476,1.,"
                      "0.7071067811865476,1.";

TEST(AdvancedFaceCurves, RationalCircleRecordSamplesOnRadiusOne) {
    const std::string text = circle("2", W);
    tessik::test::CurveModel fixture(text);
    core::EntityDecoder& decoder = fixture.decoder();
    auto e = decoder.decode_by_id(20);
    ASSERT_TRUE(e);
    // The rational form is exact, so the radius holds at every sample and not just at the knots.
    // Quality may change how many points there are, never where the curve lies.
    for (const Q q : {Q::Lowest, Q::Medium, Q::Highest}) {
        auto pts = cv::sample_bspline_curve_polyline(*e, decoder, q);
        ASSERT_TRUE(pts);
        ASSERT_GE(pts->size(), 3u);
        for (const Vec3d& p : *pts) EXPECT_NEAR(std::hypot(p.x, p.y), 1.0, 1e-9);
        // Closed: the evaluated end meets the start.
        EXPECT_NEAR(pts->back().x, 1.0, 1e-12);
        EXPECT_NEAR(pts->back().y, 0.0, 1e-12);
    }
    // Medium: 2 x 9 control points clamped to 16 segments; the edge leaves the far end out.
    auto edge =
        cv::sample_bspline_edge_curve_range(*e, {1, 0, 0}, true, std::nullopt, decoder, Q::Medium);
    ASSERT_TRUE(edge);
    // 16 segments have 17 points; without the far end, 16 remain, the first being the start
    // vertex.
    EXPECT_EQ(edge->size(), 16u);
    // Backward runs the other way round: the first interior point is below the x axis.
    auto back =
        cv::sample_bspline_edge_curve_range(*e, {1, 0, 0}, false, std::nullopt, decoder, Q::Medium);
    ASSERT_TRUE(back);
    // Index 0 is the start vertex itself and says nothing about direction, so the first evaluated
    // point is tested.
    EXPECT_LT((*back)[1].y, 0.0);
    // A trimming range keeps to its half; one shorter than 1e-12 is the whole domain again.
    auto half = cv::sample_bspline_edge_curve_range(*e, {1, 0, 0}, true, std::pair{0.0, 2.0},
                                                    decoder, Q::Medium);
    ASSERT_TRUE(half);
    // Each knot span is a quarter turn, so parameters 0 to 2 run from (1, 0) over (0, 1) to (-1,
    // 0) and y never drops below zero except by rounding.
    for (const Vec3d& p : *half) EXPECT_GE(p.y, -1e-12);
    auto tiny = cv::sample_bspline_edge_curve_range(*e, {1, 0, 0}, true, std::pair{1.0, 1.0},
                                                    decoder, Q::Medium);
    ASSERT_TRUE(tiny);
    // The empty range (1, 1) has to give as many points as the call without a range, which shows
    // that it was ignored and did not collapse the edge to one point.
    EXPECT_EQ(tiny->size(), edge->size());
}

// Two kinds of bad input are kept apart. Control points or weights that cannot be read refuse the
// curve with no result, while a degree or knot vector that defines no usable curve still succeeds
// and leaves the start vertex alone, so that the edge becomes a straight line once its end is
// added.
TEST(AdvancedFaceCurves, BadCurvesAreRefusedOrDrawnStraight) {
    struct Case {
        const char* name;
        std::string text;
        bool refused;
        bool capped;
    };
    // Degree 65 and degree 9 both fail to stay below the nine control points, yet only 65 is
    // expected to raise the capped flag. A change that tests the point count first and returns
    // early would lose that report.
    const Case cases[] = {
        {"weight count", circle("2", "1.,1.,1."), true, false},
        {"weight not a number", circle("2", "1.,1.,1.,1.,'x',1.,1.,1.,1."), true, false},
        {"degree 65", circle("65", W), false, true},
        {"degree not below the control points", circle("9", W), false, false},
        {"control point not a reference",
         std::string("#1=IFCCARTESIANPOINT((0.,0.,0.));\n#20=IFCBSPLINECURVEWITHKNOTS(1,(#1,3.),"
                     ".UNSPECIFIED.,.F.,.F.,(2,2),(0.,1.),.UNSPECIFIED.);\n"),
         true, false},
        {"decreasing knots",
         std::string("#1=IFCCARTESIANPOINT((0.,0.,0.));\n#2=IFCCARTESIANPOINT((1.,0.,0.));\n"
                     "#20=IFCBSPLINECURVEWITHKNOTS(1,(#1,#2),.UNSPECIFIED.,.F.,.F.,(2,2),(1.,0.),"
                     ".UNSPECIFIED.);\n"),
         false, false},
        {"knot lists of different lengths",
         std::string(
             "#1=IFCCARTESIANPOINT((0.,0.,0.));\n#2=IFCCARTESIANPOINT((1.,0.,0.));\n"
             "#20=IFCBSPLINECURVEWITHKNOTS(1,(#1,#2),.UNSPECIFIED.,.F.,.F.,(2,2),(0.,1.,2.),"
             ".UNSPECIFIED.);\n"),
         false, false},
    };
    for (const Case& c : cases) {
        tessik::test::CurveModel fixture(c.text);
        core::EntityDecoder& decoder = fixture.decoder();
        auto e = decoder.decode_by_id(20);
        ASSERT_TRUE(e) << c.name;
        // The flag is shared state outside the call, so it is cleared for each case; otherwise the
        // one raised by degree 65 could be taken for the result of the cases after it.
        cv::CURVE_CAPPED = false;
        // The start (5, 5, 5) lies on none of these curves, so a 5 in the result can only be the
        // vertex passed in and not an evaluated curve point.
        auto edge = cv::sample_bspline_edge_curve_range(*e, {5, 5, 5}, true, std::nullopt, decoder,
                                                        Q::Medium);
        // Checked ahead of the refusal branch, so refused curves are also shown to leave the flag
        // down.
        EXPECT_EQ(cv::CURVE_CAPPED, c.capped) << c.name;
        if (c.refused) {
            EXPECT_FALSE(edge) << c.name;
            continue;
        }
        ASSERT_TRUE(edge) << c.name;
        ASSERT_EQ(edge->size(), 1u) << c.name;
        EXPECT_EQ((*edge)[0].x, 5.0);
        // A whole curve is sampled without a vertex to fall back on, so the same input gives an
        // empty list here, which still counts as success.
        auto whole = cv::sample_bspline_curve_polyline(*e, decoder, Q::Medium);
        ASSERT_TRUE(whole) << c.name;
        EXPECT_TRUE(whole->empty()) << c.name;
    }
}

TEST(AdvancedFaceCurves, CappedCurvesReachTheStepsConstructionReport) {
    namespace capture = tessik::geometry::processors::capture;
    // The same record with only the degree changed, so a difference in the report can come from
    // nothing but the degree. Both curves return a result; being capped is reported beside it and
    // is not an error.
    for (const auto& [degree, capped] : {std::pair{"65", true}, std::pair{"2", false}}) {
        tessik::test::CurveModel fixture(circle(degree, W));
        auto e = fixture.decoder().decode_by_id(20);
        ASSERT_TRUE(e);
        auto [points, reports] = capture::capture(
            [&] { return cv::sample_bspline_curve_polyline(*e, fixture.decoder(), Q::Medium); });
        ASSERT_TRUE(points) << degree;
        EXPECT_EQ(reports.capped, capped) << degree;
    }
}

TEST(AdvancedFaceCurves, TrimParametersTakeTheLastNumber) {
    // The basis #9 is absent on purpose: the range is read from the trimmed curve's own
    // attributes, without a decoder to follow references. The lists mix points, typed parameter
    // values and plain numbers in both orders.
    const std::string text =
        std::string("#1=IFCCARTESIANPOINT((0.,0.,0.));\n"
                    "#2=IFCTRIMMEDCURVE(#9,(IFCPARAMETERVALUE(0.5),#1),(#1,2.5),.T.,.PARAMETER.);\n"
                    "#3=IFCTRIMMEDCURVE(#9,(1.,IFCPARAMETERVALUE('x')),(3.),.T.,.PARAMETER.);\n"
                    "#4=IFCTRIMMEDCURVE(#9,(#1),(3.),.T.,.PARAMETER.);\n");
    tessik::test::CurveModel fixture(text);
    core::EntityDecoder& decoder = fixture.decoder();
    auto a = decoder.decode_by_id(2);
    auto b = decoder.decode_by_id(3);
    auto c = decoder.decode_by_id(4);
    ASSERT_TRUE(a && b && c);
    // In #2 the first list yields 0.5 although a point follows it, and the second yields the bare
    // 2.5 after a point.
    EXPECT_EQ(cv::trim_parameter_range(*a), (std::optional<std::pair<double, double>>{{0.5, 2.5}}));
    // The first list of #3 starts with a usable 1.0, but the later 'x' discards it, and one
    // missing end is enough to leave no range.
    EXPECT_FALSE(cv::trim_parameter_range(*b)); // a non-numeric parameter value clears it
    EXPECT_FALSE(cv::trim_parameter_range(*c)); // a point alone gives no parameter
}

TEST(AdvancedFaceCurves, SampleEdgeCurvesStartOnTheirVerticesAndClose) {
    TESSIK_REQUIRE_SHARED_IFC();
    const std::string text = tessik::test::read_file(tessik::test::shared_ifc_dir() /
                                                     "samples-ifc4x3" / "basin-advanced-brep.ifc");
    core::EntityDecoder decoder(text);
    core::parser::EntityScanner scanner(text);
    std::size_t edges = 0;
    while (const auto record = scanner.next_entity()) {
        // Filtering on the keyword first means that only edge curves are decoded.
        if (record->keyword != "IFCEDGECURVE") continue;
        auto edge = decoder.decode_at_with_id(record->id, record->start, record->end);
        ASSERT_TRUE(edge);
        // Attributes 0 and 1 are the start and end vertices, attribute 2 the curve.
        const auto* curve_ref = edge->get(2)->get_if<core::AttributeValue::EntityRef>();
        const auto* start_ref = edge->get(0)->get_if<core::AttributeValue::EntityRef>();
        const auto* end_ref = edge->get(1)->get_if<core::AttributeValue::EntityRef>();
        ASSERT_TRUE(curve_ref && start_ref && end_ref);
        auto curve = decoder.decode_by_id(curve_ref->id);
        ASSERT_TRUE(curve);
        // Edges on other curve types are passed over, so the final count covers B-splines alone.
        if (curve->ifc_type != core::IfcType(core::IfcType::IfcBSplineCurveWithKnots)) continue;
        auto start_vertex = decoder.decode_by_id(start_ref->id);
        auto end_vertex = decoder.decode_by_id(end_ref->id);
        ASSERT_TRUE(start_vertex && end_vertex);
        const auto s = cv::extract_vertex_coords(*start_vertex, decoder);
        const auto e = cv::extract_vertex_coords(*end_vertex, decoder);
        ASSERT_TRUE(s && e);
        // The curve's own ends are compared with the edge's start and end without reading the
        // same-sense flag, so this expects curves that run the same way as their edges.
        auto whole = cv::sample_bspline_curve_polyline(*curve, decoder, Q::Medium);
        ASSERT_TRUE(whole);
        ASSERT_GE(whole->size(), 3u);
        // The tolerance grows with the start vertex's largest coordinate and never falls below
        // 1e-6: a coordinate of 2500 allows 0.0025.
        const double tol = 1e-6 * std::max({1.0, std::abs(s->x), std::abs(s->y), std::abs(s->z)});
        EXPECT_NEAR(whole->front().x, s->x, tol) << "#" << record->id;
        EXPECT_NEAR(whole->front().y, s->y, tol) << "#" << record->id;
        EXPECT_NEAR(whole->front().z, s->z, tol) << "#" << record->id;
        EXPECT_NEAR(whole->back().x, e->x, tol) << "#" << record->id;
        EXPECT_NEAR(whole->back().y, e->y, tol) << "#" << record->id;
        EXPECT_NEAR(whole->back().z, e->z, tol) << "#" << record->id;
        auto sampled =
            cv::sample_bspline_edge_curve_range(*curve, *s, true, std::nullopt, decoder, Q::Medium);
        ASSERT_TRUE(sampled);
        EXPECT_EQ(sampled->size(), 14u); // 2 x 7 control points, far end left to the caller
        ++edges;
    }
    // Without this count the test would pass with nothing checked if the filters above matched no
    // record.
    EXPECT_EQ(edges, 4u);
}

} // namespace
