// Alignments read from records: polyline, composite and gradient curves, the IFC4X1 layouts,
// the strict validation walk and the lookup of an IfcAlignment's axis curve.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "alignment/alignment.hpp"
#include "alignment/axis.hpp"
#include "alignment/sampling_curve.hpp"
#include "curve_fixtures.hpp"

namespace {

using namespace tessik;
using namespace tessik::geometry;
using alignment::HorizontalSegment;
using alignment::TransitionKind;
using alignment::VerticalSegment;
using tessik::test::CurveModel;
using P = AlignmentPolicy;

// Three outcomes come back through two layers: an error, a success holding no curve, and a success
// holding a curve. The tests therefore check `curve && *curve` before reading a member, and check
// `*curve` alone once the outer result is known to be good.
Result<std::optional<AlignmentCurve>> parse(CurveModel& model, std::uint32_t id,
                                            P policy = P::Lenient) {
    return AlignmentCurve::parse_with_policy(model.entity(id), model.decoder(), policy);
}

// A success without a curve also gives "no error". When that text appears after a failed `curve &&
// *curve` assertion, the record was read without complaint but produced no alignment.
std::string error_of(const Result<std::optional<AlignmentCurve>>& r) {
    return r ? std::string("no error") : r.error().message();
}

// Builds the expected text through the same Error factory, so whatever message() adds around the
// bare text is on both sides of the comparison and the tables below can list the bare text.
std::string geometry_message(std::string_view text) {
    return Error::geometry(text).message();
}

// #1 to #2 is a 3-4-5 step, 5 long in plan with a rise of 1. #2 and #3 differ in z alone, which
// makes a purely vertical edge. #2 to #4 runs 6 along +y and rises 4.
constexpr const char* POINTS = "#1=IFCCARTESIANPOINT((0.,0.,0.));\n"
                               "#2=IFCCARTESIANPOINT((3.,4.,1.));\n"
                               "#3=IFCCARTESIANPOINT((3.,4.,5.));\n"
                               "#4=IFCCARTESIANPOINT((3.,10.,5.));\n";

TEST(AlignmentRecords, PolylinesBecomeStraightSegments) {
    // #10 is the good polyline, with #2 listed twice in a row. The others each break one thing: a
    // vertical edge, a single point, a bare reference in place of a list, a number among the
    // points, and an empty list.
    CurveModel model(std::string(POINTS) + "#10=IFCPOLYLINE((#1,#2,#2,#4));\n"
                                           "#11=IFCPOLYLINE((#2,#3));\n"
                                           "#12=IFCPOLYLINE((#1));\n"
                                           "#13=IFCPOLYLINE(#1);\n"
                                           "#14=IFCPOLYLINE((#1,5.));\n"
                                           "#15=IFCPOLYLINE(());\n");
    const auto curve = parse(model, 10);
    ASSERT_TRUE(curve && *curve) << error_of(curve);
    // The repeated point adds no segment; stations stay continuous.
    ASSERT_EQ((*curve)->horizontal.size(), 2u);
    // The plan length of the first edge is sqrt(9 + 16) = 5 without rounding, so an exact
    // comparison holds.
    EXPECT_EQ((*curve)->horizontal[1].start_station, 5.0);
    // The second edge keeps x at 3 and moves y from 4 to 10, so it heads along +y.
    EXPECT_NEAR((*curve)->horizontal[1].heading, std::numbers::pi / 2.0, 1e-15);
    ASSERT_EQ((*curve)->vertical.size(), 2u);
    // The rise of 1 over 5 in plan. The division rounds to the same double as the literal 0.2,
    // which is why no tolerance is needed.
    EXPECT_EQ((*curve)->vertical[0].start_gradient, 0.2);
    EXPECT_EQ((*curve)->vertical[1].start_height, 1.0);
    // A polyline's heights go into the vertical segments. The separate gradient profile is filled
    // for gradient curves, as GradientCurvesCarryTheirProfile shows.
    EXPECT_FALSE((*curve)->gradient);

    struct Case {
        std::uint32_t id;
        P policy;
        std::string_view message;
    };
    // Record 11 appears under both policies because the reason differs. Strict refuses the
    // vertical edge itself, while lenient gets past it and then finds that no horizontal length is
    // left. The empty list of 15 gets the same message as the single point of 12.
    for (const Case c :
         {Case{11, P::Lenient, "IfcPolyline directrix degenerated to zero horizontal length"},
          Case{11, P::Strict, "A vertical polyline edge cannot use horizontal-distance stationing"},
          Case{12, P::Lenient, "IfcPolyline directrix needs ≥ 2 points"},
          Case{13, P::Lenient, "IfcPolyline Points is not a list"},
          Case{14, P::Lenient, "Polyline point is not an entity ref"},
          Case{15, P::Strict, "IfcPolyline directrix needs ≥ 2 points"}}) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(error_of(parse(model, c.id, c.policy)), geometry_message(c.message));
    }
}

// Two IfcCurveSegment lines end to end and a degenerate one.
constexpr const char* COMPOSITE =
    "#1=IFCCARTESIANPOINT((0.,0.));\n"
    "#2=IFCDIRECTION((1.,0.));\n"
    "#3=IFCVECTOR(#2,1.);\n"
    "#4=IFCLINE(#1,#3);\n"
    "#5=IFCAXIS2PLACEMENT2D(#1,#2);\n"
    "#6=IFCCARTESIANPOINT((10.,0.));\n"
    "#7=IFCDIRECTION((0.,1.));\n"
    "#8=IFCAXIS2PLACEMENT2D(#6,#7);\n"
    "#10=IFCCURVESEGMENT(.CONTINUOUS.,#5,IFCLENGTHMEASURE(0.),IFCLENGTHMEASURE(10.),#4);\n"
    "#11=IFCCURVESEGMENT(.CONTINUOUS.,#8,IFCLENGTHMEASURE(0.),IFCLENGTHMEASURE(5.),#4);\n"
    "#12=IFCCOMPOSITECURVE((#10,#11),.F.);\n"
    "#13=IFCCURVESEGMENT(.CONTINUOUS.,#5,IFCLENGTHMEASURE(0.),IFCLENGTHMEASURE(0.),#4);\n"
    "#14=IFCCOMPOSITECURVE((#13),.F.);\n"
    "#15=IFCLINE(#1,#3);\n";

TEST(AlignmentRecords, CompositeCurvesAreSampledIntoAPlan) {
    // #10 runs 10 from the origin along +x. #11 is placed at (10, 0) with its direction turned to
    // +y and runs 5. Both share the parent line #4, so it is the placement that bends the path.
    CurveModel model(COMPOSITE);
    for (const P policy : {P::Lenient, P::Strict}) {
        const auto curve = parse(model, 12, policy);
        ASSERT_TRUE(curve && *curve) << error_of(curve);
        // The two segment lengths add up to 10 + 5 = 15, and that is also the station of the end
        // point (10, 5) checked below.
        EXPECT_NEAR((*curve)->horizontal_end(), 15.0, 1e-12);
        const AlignmentFrame end = (*curve)->evaluate(15.0);
        EXPECT_NEAR(end.point.x, 10.0, 1e-12);
        EXPECT_NEAR(end.point.y, 5.0, 1e-12);
    }
    // A curve that samples to a single point is no alignment, not an error; neither is a line.
    for (const std::uint32_t id : {14u, 15u}) {
        // #14 holds one segment of length 0, and #15 is a bare IfcLine. The outer assertion must
        // come first, since `*none` may be read only when the result is not an error.
        const auto none = parse(model, id);
        ASSERT_TRUE(none) << error_of(none);
        EXPECT_FALSE(*none) << id;
    }
}

// The gradient-curve records around a base polyline #3 of length 100 along +x; segments listed
// by the caller.
std::string gradient_model(const std::string& segments, const std::string& extra = "") {
    // The heights are chosen to join: #22 starts at (0, 10) with slope 0.02, so after 40 it
    // reaches 10.8, which is the start #23 of the following segments. From there 60 more reach the
    // base curve's end at 100. Changing one of these numbers breaks the sums in the tests.
    return "#1=IFCCARTESIANPOINT((0.,0.));\n"
           "#2=IFCCARTESIANPOINT((100.,0.));\n"
           "#3=IFCPOLYLINE((#1,#2));\n"
           "#4=IFCLINE(#1,#6);\n"
           "#5=IFCDIRECTION((1.,0.));\n"
           "#6=IFCVECTOR(#5,1.);\n"
           "#7=IFCCIRCLE(#8,2000.);\n"
           "#8=IFCAXIS2PLACEMENT2D(#1,$);\n"
           "#9=IFCPOLYNOMIALCURVE(#8,(0.,1.),(0.,0.,0.001),$);\n"
           "#20=IFCCARTESIANPOINT((0.,10.));\n"
           "#21=IFCDIRECTION((1.,0.02));\n"
           "#22=IFCAXIS2PLACEMENT2D(#20,#21);\n"
           "#23=IFCCARTESIANPOINT((40.,10.8));\n"
           "#24=IFCAXIS2PLACEMENT2D(#23,#21);\n"
           "#25=IFCDIRECTION((0.,1.));\n"
           "#26=IFCAXIS2PLACEMENT2D(#23,#25);\n"
           "#27=IFCAXIS2PLACEMENT2D(#23,$);\n"
           "#30=IFCCURVESEGMENT(.CONTINUOUS.,#22,IFCLENGTHMEASURE(0.),IFCLENGTHMEASURE(40.),#4);\n"
           "#31=IFCCURVESEGMENT(.CONTINUOUS.,#24,IFCLENGTHMEASURE(0.),IFCLENGTHMEASURE(60.),#4);\n"
           "#32=IFCCURVESEGMENT(.CONTINUOUS.,#24,IFCLENGTHMEASURE(0.),IFCLENGTHMEASURE(60.),#9);\n"
           "#33=IFCCURVESEGMENT(.CONTINUOUS.,#26,IFCLENGTHMEASURE(0.),IFCLENGTHMEASURE(60.),#4);\n"
           "#34=IFCCURVESEGMENT(.CONTINUOUS.,#27,IFCLENGTHMEASURE(0.),IFCLENGTHMEASURE(60.),#7);\n"
           "#40=IFCGRADIENTCURVE((" +
           segments + "),.F.,#3,$);\n" + extra;
}

TEST(AlignmentRecords, GradientCurvesCarryTheirProfile) {
    using GK = alignment::gradient::Segment::Kind;
    {
        // Listed out of order: sorted by start distance.
        CurveModel model(gradient_model("#31,#30"));
        // Even strict accepts segments listed in the wrong order, so the reader must sort them
        // before evaluation looks one up by distance.
        const auto curve = parse(model, 40, P::Strict);
        ASSERT_TRUE(curve && *curve) << error_of(curve);
        ASSERT_TRUE((*curve)->gradient);
        // Heights live in one place: with a gradient profile present, the list of vertical
        // segments stays empty.
        EXPECT_TRUE((*curve)->vertical.empty());
        const auto& segs = (*curve)->gradient->segments;
        ASSERT_EQ(segs.size(), 2u);
        EXPECT_EQ(segs[0].start_distance, 0.0);
        EXPECT_EQ(segs[1].start_distance, 40.0);
        // The direction (1, 0.02) is not a unit vector. The slope is the ratio of its components,
        // 0.02 / 1, so its length does not matter.
        EXPECT_DOUBLE_EQ(segs[0].slope, 0.02);
        // Station 70 lies in the second segment, 30 past its start at 40: 10.8 + 30 * 0.02 = 11.4.
        // Without the sort this lookup could use the wrong segment.
        EXPECT_NEAR((*curve)->evaluate(70.0).point.z, 10.8 + 0.6, 1e-12);
        // The horizontal extent comes from the base polyline #3, which is 100 long.
        EXPECT_NEAR((*curve)->horizontal_end(), 100.0, 1e-12);
    }
    {
        // A parabola inside the profile, a circle last; a segment without RefDirection has
        // slope 0 and an undecodable entry is skipped.
        CurveModel model(gradient_model("#30,#32,#34,#99"));
        // #32 and #34 both start at distance 40, so the kinds expected below also need segments
        // with equal starts to stay in their listed order. #99 names no record, and the lenient
        // reading drops it, leaving three segments.
        const auto curve = parse(model, 40);
        ASSERT_TRUE(curve && *curve) << error_of(curve);
        const auto& segs = (*curve)->gradient->segments;
        ASSERT_EQ(segs.size(), 3u);
        EXPECT_EQ(segs[1].kind, GK::Parabola);
        EXPECT_EQ(segs[2].kind, GK::Circle);
        EXPECT_EQ(segs[2].radius, 2000.0);
        EXPECT_EQ(segs[2].slope, 0.0);
    }
    // What makes the profile unusable: none, not an error.
    for (const std::string segments : {"#30,#32", "#30,#33", "#30,#5", ""}) {
        SCOPED_TRACE(segments);
        // The parabola #32 was accepted above with a circle after it, but as the last segment it
        // spoils the profile. #33 points straight up and has no finite slope. #5 exists but is a
        // direction, not a segment, and unlike the undefined #99 it is not skipped. The last case
        // has no segments at all.
        CurveModel model(gradient_model(segments));
        const auto curve = parse(model, 40);
        ASSERT_TRUE(curve) << error_of(curve);
        EXPECT_FALSE(*curve);
    }
}

TEST(AlignmentRecords, StrictValidationOfTheCurveGraph) {
    namespace sc = alignment::sampling_curve;
    // The numbers continue those of COMPOSITE, so the new records can refer to its segments and
    // its line. #34 to #39 are placements that differ in one respect each, and #40 to #47 wrap
    // them, or another defect, in a curve segment.
    const std::string records =
        std::string(COMPOSITE) +
        "#20=IFCCOMPOSITECURVE((#10,#10,#11),.F.);\n"
        "#21=IFCCOMPOSITECURVE((#15),.F.);\n"
        "#22=IFCCOMPOSITECURVE(#10,.F.);\n"
        "#23=IFCCOMPOSITECURVE((#10,5.),.F.);\n"
        "#30=IFCCARTESIANPOINT((0.,0.,0.));\n"
        "#31=IFCDIRECTION((0.,0.,-1.));\n"
        "#32=IFCDIRECTION((1.,0.,0.));\n"
        "#33=IFCDIRECTION((0.,0.,1.));\n"
        "#34=IFCAXIS2PLACEMENT3D(#30,#31,#32);\n"
        "#35=IFCAXIS2PLACEMENT3D(#30,$,#32);\n"
        "#36=IFCAXIS2PLACEMENT3D(#30,$,#33);\n"
        "#37=IFCCARTESIANPOINT((1.,2.));\n"
        "#38=IFCAXIS2PLACEMENT3D(#37,$,$);\n"
        "#39=IFCLOCALPLACEMENT($,#35);\n"
        "#40=IFCCURVESEGMENT(.CONTINUOUS.,#34,IFCLENGTHMEASURE(0.),IFCLENGTHMEASURE(5.),#4);\n"
        "#41=IFCCURVESEGMENT(.CONTINUOUS.,#35,IFCLENGTHMEASURE(0.),IFCLENGTHMEASURE(5.),#4);\n"
        "#42=IFCCURVESEGMENT(.CONTINUOUS.,#36,IFCLENGTHMEASURE(0.),IFCLENGTHMEASURE(5.),#4);\n"
        "#43=IFCCURVESEGMENT(.CONTINUOUS.,#38,IFCLENGTHMEASURE(0.),IFCLENGTHMEASURE(5.),#4);\n"
        "#44=IFCCURVESEGMENT(.CONTINUOUS.,#39,IFCLENGTHMEASURE(0.),IFCLENGTHMEASURE(5.),#4);\n"
        "#45=IFCCURVESEGMENT(.CONTINUOUS.,#35,IFCLENGTHMEASURE(0.),'x',#4);\n"
        "#46=IFCCURVESEGMENT(.CONTINUOUS.,#35,IFCLENGTHMEASURE(0.),IFCLENGTHMEASURE(5.),#37);\n"
        "#47=IFCCURVESEGMENT(.CONTINUOUS.,$,IFCLENGTHMEASURE(0.),IFCLENGTHMEASURE(5.),#4);\n"
        "#50=IFCCOMPOSITECURVE((#40),.F.);\n";
    CurveModel model(records);
    // #10 is listed twice. A repeated reference to one segment is neither a cycle nor an error.
    EXPECT_TRUE(sc::validate_composite(model.entity(20), model.decoder()));
    struct Case {
        std::uint32_t id;
        std::string_view message;
    };
    // The first three cases fail on the Segments list itself: a member of the wrong type, a single
    // reference in place of a list, and a number as a member. #50 is well formed but its segment
    // #40 has a placement axis pointing down, which shows that the composite walk also checks
    // placements.
    for (const Case c : {Case{21, "Unsupported composite segment IfcLine"},
                         Case{22, "Composite/gradient curve missing Segments"},
                         Case{23, "Curve segment must be a reference"},
                         Case{50, "Tilted curve-segment placement is unsupported by the planar "
                                  "evaluator"}}) {
        const auto r = sc::validate_composite(model.entity(c.id), model.decoder());
        ASSERT_FALSE(r) << c.id;
        EXPECT_EQ(r.error().message(), geometry_message(c.message)) << c.id;
    }
    // An empty message marks the case that must pass: #41 leaves the axis out and has a horizontal
    // direction. #42 points along z, so nothing of it remains in the plane. #43 puts a point with
    // two coordinates into a 3D placement, and #44 gives a local placement where an axis placement
    // is needed.
    for (const Case c :
         {Case{40, "Tilted curve-segment placement is unsupported by the planar evaluator"},
          Case{41, ""},
          Case{42, "Curve segment direction must be a nondegenerate horizontal direction"},
          Case{43, "Curve placement dimensionality mismatch"},
          Case{44, "CurveSegment Placement must be an axis placement"},
          Case{47, "CurveSegment missing Placement"}}) {
        const auto r = sc::validate_segment_placement(model.entity(c.id), model.decoder());
        if (c.message.empty()) {
            EXPECT_TRUE(r) << c.id;
            // The success case must leave the loop body here, because the assertion below would
            // end the whole test on a good result.
            continue;
        }
        ASSERT_FALSE(r) << c.id;
        EXPECT_EQ(r.error().message(), geometry_message(c.message)) << c.id;
    }
    // Segments that pass their placement but cannot be sampled or measured.
    for (const Case c : {Case{45, "CurveSegment #45 missing finite start/length"},
                         Case{46, "CurveSegment #46 is unsupported or incomplete; sparse "
                                  "fallback refused"}}) {
        // Both segments use placement #35, which passed above as part of #41, so the refusal must
        // come from a later check. #45 has a text as its length, and #46 names a point as its
        // parent curve. A composite #60 is built around each in its own model.
        CurveModel one(records + "#60=IFCCOMPOSITECURVE((#" + std::to_string(c.id) + "),.F.);\n");
        const auto r = sc::validate_composite(one.entity(60), one.decoder());
        ASSERT_FALSE(r) << c.id;
        EXPECT_EQ(r.error().message(), geometry_message(c.message));
    }
    // #37 is a point, so asking for a direction must fail, and the message has to name both the
    // wanted and the found type.
    const auto typed =
        sc::validate_primitive(model.entity(37), core::IfcType(core::IfcType::IfcDirection), 2);
    ASSERT_FALSE(typed);
    EXPECT_EQ(typed.error().message(),
              geometry_message("Expected IfcDirection, got IfcCartesianPoint"));
}

TEST(AlignmentRecords, TheReferenceBudgetCountsTheRoot) {
    // The two counts sit on either side of the limit. With the root composite counted too, 99999
    // entries make 100000 and pass, while 100000 entries make 100001 and are refused.
    for (const std::size_t count : {99999u, 100000u}) {
        std::string list;
        // Every entry names the same segment, so repeats must be counted one by one. If the walk
        // counted distinct records, the larger list would pass as well.
        for (std::size_t i = 0; i < count; ++i) list += i ? ",#10" : "#10";
        CurveModel model(std::string(COMPOSITE) + "#70=IFCCOMPOSITECURVE((" + list + "),.F.);\n");
        const auto r =
            alignment::sampling_curve::validate_composite(model.entity(70), model.decoder());
        if (count == 99999u) {
            EXPECT_TRUE(r) << (r ? "" : r.error().message());
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(
                r.error().message(),
                geometry_message("Alignment validation exceeded curve-reference work budget"));
        }
    }
}

TEST(AlignmentRecords, AxisCurvesOfAnAlignment) {
    namespace ax = alignment::axis;
    // The four representations differ in identifier and item: 'Body' holds a polyline, 'footPrint'
    // the composite #12, 'axis' the gradient curve #83, and 'Axis' a segmented reference curve
    // whose base is #83. The mixed case matters, since identifiers must match whatever their case.
    const std::string base = std::string(COMPOSITE) +
                             "#1000=IFCCARTESIANPOINT((0.,0.));\n"
                             "#1001=IFCCARTESIANPOINT((1.,0.));\n"
                             "#80=IFCPOLYLINE((#1000,#1001));\n"
                             "#81=IFCSHAPEREPRESENTATION($,'Body','Curve',(#80));\n"
                             "#82=IFCSHAPEREPRESENTATION($,'footPrint','Curve',(#12));\n"
                             "#83=IFCGRADIENTCURVE((#10),.F.,#12,$);\n"
                             "#84=IFCSHAPEREPRESENTATION($,'axis','Curve',(#83));\n"
                             "#85=IFCSEGMENTEDREFERENCECURVE((#10),.F.,#83,$);\n"
                             "#86=IFCSHAPEREPRESENTATION($,'Axis','Curve',(#85));\n";
    struct Case {
        std::string reps;
        std::optional<std::uint32_t> found;
    };
    // The cases fix the order of preference. 'Body' alone finds nothing, and a footprint is used
    // when there is no axis. An axis wins even when listed after the footprint. For #86 the answer
    // is the base curve 83, not the segmented reference curve 85 that the representation holds.
    for (const Case& c : {Case{"#81", std::nullopt}, Case{"#81,#82", 12u}, Case{"#81,#82,#84", 83u},
                          Case{"#82,#86", 83u}}) {
        SCOPED_TRACE(c.reps);
        CurveModel model(base + "#90=IFCPRODUCTDEFINITIONSHAPE($,$,(" + c.reps + "));\n" +
                         "#91=IFCALIGNMENT('g',$,$,$,$,$,#90,$);\n");
        const auto curve = ax::locate_axis_curve(model.entity(91), model.decoder());
        // Both sides must agree on whether a curve exists before the id is compared. This makes it
        // valid to dereference `c.found` in the branch below.
        ASSERT_EQ(curve.has_value(), c.found.has_value());
        if (curve) {
            EXPECT_EQ(curve->id, *c.found);
        }
    }
}

// ---- IFC4X1 layouts

// Horizontal: a line of 100, a transition of 50 from straight to radius 500 turning right, an
// arc of 80 radius 500 (IsCCW as given). Vertical: a line and a parabolic arc.
std::string layout_model(const std::string& arc_ccw = ".F.",
                         const std::string& transition_type = ".CLOTHOIDCURVE.",
                         const std::string& parabola = "1000.",
                         const std::string& line_length = "100.") {
    // The defaults fit together. Horizontal lengths 100 + 50 + 80 give 230, as do the vertical
    // lengths 120 + 110. Vertical starts count from the horizontal start of 100, so the second one
    // is 100 + 120 = 220, and its height is 5 + 120 * 0.01 = 6.2.
    return "#1=IFCCARTESIANPOINT((0.,0.));\n"
           "#2=IFCCARTESIANPOINT((100.,0.));\n"
           "#3=IFCCARTESIANPOINT((150.,-2.));\n"
           "#10=IFCLINESEGMENT2D(#1,0.," +
           line_length +
           ");\n"
           "#11=IFCTRANSITIONCURVESEGMENT2D(#2,0.,50.,$,500.,.F.,.F.," +
           transition_type +
           ");\n"
           "#12=IFCCIRCULARARCSEGMENT2D(#3,-0.05,80.,500.," +
           arc_ccw +
           ");\n"
           "#20=IFCALIGNMENT2DHORIZONTALSEGMENT($,$,$,#10);\n"
           "#21=IFCALIGNMENT2DHORIZONTALSEGMENT($,$,$,#11);\n"
           "#22=IFCALIGNMENT2DHORIZONTALSEGMENT($,$,$,#12);\n"
           "#30=IFCALIGNMENT2DHORIZONTAL(100.,(#20,#21,#22));\n"
           "#31=IFCALIGNMENT2DVERSEGLINE($,$,$,100.,120.,5.,0.01);\n"
           "#32=IFCALIGNMENT2DVERSEGPARABOLICARC($,$,$,220.,110.,6.2,0.01," +
           parabola +
           ",.T.);\n"
           "#40=IFCALIGNMENT2DVERTICAL((#31,#32));\n"
           "#50=IFCALIGNMENTCURVE(#30,#40,$);\n";
}

TEST(AlignmentLayouts, HorizontalAndVerticalSegments) {
    CurveModel model(layout_model());
    // Strict is used here to show that the default layout has nothing that either policy objects
    // to. The tests below then change single arguments of it.
    const auto curve = parse(model, 50, P::Strict);
    ASSERT_TRUE(curve && *curve) << error_of(curve);
    const auto& h = (*curve)->horizontal;
    ASSERT_EQ(h.size(), 3u);
    EXPECT_EQ(h[0].kind, HorizontalSegment::Kind::Line);
    EXPECT_EQ(h[1].kind, HorizontalSegment::Kind::Transition);
    EXPECT_EQ(h[1].k0, 0.0);
    // The missing start radius `$` means straight, hence curvature 0 above. The end radius of 500
    // with a false flag turns clockwise, which gives -1 / 500 = -0.002.
    EXPECT_EQ(h[1].k1, -0.002);
    EXPECT_EQ(h[1].start_station, 100.0);
    EXPECT_EQ(h[2].kind, HorizontalSegment::Kind::Arc);
    EXPECT_EQ(h[2].flag, 0);
    EXPECT_EQ(h[2].start_station, 150.0);
    // Stations count from 0 and not from the horizontal StartDistAlong, so the end is 100 + 50 +
    // 80 = 230 and not 330.
    EXPECT_EQ((*curve)->horizontal_end(), 230.0);
    const auto& v = (*curve)->vertical;
    ASSERT_EQ(v.size(), 2u);
    // The horizontal StartDistAlong of 100 is taken off every vertical start.
    EXPECT_EQ(v[0].start, 0.0);
    EXPECT_EQ(v[1].start, 120.0);
    EXPECT_EQ(v[1].kind, VerticalSegment::Kind::Parabolic);
    EXPECT_EQ(v[1].convex, 1);
    EXPECT_EQ(v[1].radius, 1000.0);
    // Station 50 is 50 into the first vertical segment once the offset of 100 is gone: 5 + 50 *
    // 0.01 = 5.5. With the offset left in, the station would lie before the first segment.
    EXPECT_NEAR((*curve)->evaluate(50.0).point.z, 5.5, 1e-12);
    EXPECT_FALSE((*curve)->gradient);
}

TEST(AlignmentLayouts, PolicyDependentReadings) {
    {
        // An unknown logical is clockwise; a lower-case or unknown transition type is a clothoid
        // only when lenient; a parabola constant of 0 only when lenient.
        CurveModel model(layout_model(".U.", ".clothoidcurve.", "0."));
        const auto lenient = parse(model, 50);
        ASSERT_TRUE(lenient && *lenient) << error_of(lenient);
        EXPECT_EQ((*lenient)->horizontal[2].flag, 0);
        EXPECT_EQ((*lenient)->horizontal[1].transition(), TransitionKind::Clothoid);
        // The parabola constant of 0 is also invalid under strict, yet the transition type is what
        // gets reported: the horizontal layout is read first, and the first error ends the
        // reading.
        EXPECT_EQ(error_of(parse(model, 50, P::Strict)),
                  geometry_message("Unknown TransitionCurveType"));
    }
    {
        // The transition type is valid this time, so strict gets through the horizontal layout and
        // reaches the parabola constant. Lenient accepts the same 0.
        CurveModel model(layout_model(".T.", ".SINECURVE.", "0."));
        const auto lenient = parse(model, 50);
        ASSERT_TRUE(lenient && *lenient) << error_of(lenient);
        EXPECT_EQ((*lenient)->horizontal[2].flag, 1);
        EXPECT_EQ((*lenient)->horizontal[1].transition(), TransitionKind::Sine);
        EXPECT_EQ(error_of(parse(model, 50, P::Strict)),
                  geometry_message("ParabolicVerSeg #32 has invalid ParabolaConstant"));
    }
    // A SegmentLength of -0.0 passes, any negative value fails in both policies.
    CurveModel zero(layout_model(".F.", ".CLOTHOIDCURVE.", "1000.", "-0."));
    const auto ok = parse(zero, 50, P::Strict);
    ASSERT_TRUE(ok && *ok) << error_of(ok);
    // No tolerance is applied: even -1e-300 is refused, and by the lenient policy at that. The
    // message prints the parsed number, so it reads -1e-300 and not -1.E-300 as in the record.
    CurveModel negative(layout_model(".F.", ".CLOTHOIDCURVE.", "1000.", "-1.E-300"));
    EXPECT_EQ(error_of(parse(negative, 50)),
              geometry_message("CurveSegment #10 has negative/non-finite SegmentLength -1e-300"));
}

TEST(AlignmentLayouts, AnglesInTheModelUnit) {
    // The last argument is the factor from the model's angle unit to radians, here degrees, so the
    // direction of 90 must come out as pi / 2. The horizontal StartDistAlong is left as `$`, which
    // is accepted.
    CurveModel model("#1=IFCCARTESIANPOINT((0.,0.));\n"
                     "#10=IFCLINESEGMENT2D(#1,90.,10.);\n"
                     "#20=IFCALIGNMENT2DHORIZONTALSEGMENT($,$,$,#10);\n"
                     "#30=IFCALIGNMENT2DHORIZONTAL($,(#20));\n"
                     "#31=IFCALIGNMENT2DHORIZONTAL($,());\n"
                     "#50=IFCALIGNMENTCURVE(#30,$,$);\n"
                     "#51=IFCALIGNMENTCURVE(#31,$,$);\n",
                     1.0, std::numbers::pi / 180.0);
    const auto curve = parse(model, 50);
    ASSERT_TRUE(curve && *curve) << error_of(curve);
    EXPECT_NEAR((*curve)->horizontal[0].heading, std::numbers::pi / 2.0, 1e-15);
    EXPECT_NEAR((*curve)->evaluate(10.0).point.y, 10.0, 1e-12);
    // An empty Segments list in a layout gives a curve without horizontal segments, even under
    // strict. This differs from a composite that samples to a single point, where no curve is
    // returned.
    const auto empty = parse(model, 51, P::Strict);
    ASSERT_TRUE(empty && *empty) << error_of(empty);
    EXPECT_TRUE((*empty)->horizontal.empty());
}

TEST(AlignmentLayouts, RefusedRecords) {
    const std::string points = "#1=IFCCARTESIANPOINT((0.,0.));\n";
    struct Case {
        std::string records;
        P policy;
        std::string_view message;
    };
    // A valid horizontal layout for the cases that break the vertical part. The horizontal part is
    // read first, so without it they would stop at a horizontal error.
    const std::string horizontal_line = "#10=IFCLINESEGMENT2D(#1,0.,10.);\n"
                                        "#20=IFCALIGNMENT2DHORIZONTALSEGMENT($,$,$,#10);\n"
                                        "#30=IFCALIGNMENT2DHORIZONTAL(0.,(#20));\n";
    // The policy of a case is the one under which the refusal is checked, so the entries marked
    // Lenient are defects that even lenient reading does not repair. The IFCLINE entry is refused
    // for its missing StartDirection, not for its type, because its second attribute is read as
    // the direction.
    const std::vector<Case> cases{
        {"#50=IFCALIGNMENTCURVE($,$,$);\n", P::Lenient, "IfcAlignmentCurve missing Horizontal"},
        {"#30=IFCALIGNMENT2DVERTICAL(());\n#50=IFCALIGNMENTCURVE(#30,$,$);\n", P::Lenient,
         "AlignmentCurve.Horizontal #30 is not IfcAlignment2DHorizontal"},
        {"#30=IFCALIGNMENT2DHORIZONTAL(0.,#1);\n#50=IFCALIGNMENTCURVE(#30,$,$);\n", P::Lenient,
         "Horizontal Segments must be a list"},
        {"#30=IFCALIGNMENT2DHORIZONTAL('x',());\n#50=IFCALIGNMENTCURVE(#30,$,$);\n", P::Strict,
         "Invalid horizontal StartDistAlong"},
        {"#10=IFCCIRCULARARCSEGMENT2D(#1,0.,10.,0.,.T.);\n"
         "#20=IFCALIGNMENT2DHORIZONTALSEGMENT($,$,$,#10);\n"
         "#30=IFCALIGNMENT2DHORIZONTAL(0.,(#20));\n#50=IFCALIGNMENTCURVE(#30,$,$);\n",
         P::Lenient, "CircularArcSegment2D #10 has non-positive radius 0"},
        {"#10=IFCLINESEGMENT2D(#1,$,10.);\n#20=IFCALIGNMENT2DHORIZONTALSEGMENT($,$,$,#10);\n"
         "#30=IFCALIGNMENT2DHORIZONTAL(0.,(#20));\n#50=IFCALIGNMENTCURVE(#30,$,$);\n",
         P::Lenient, "CurveSegment #10 missing StartDirection"},
        {"#10=IFCLINE(#1,$);\n#20=IFCALIGNMENT2DHORIZONTALSEGMENT($,$,$,#10);\n"
         "#30=IFCALIGNMENT2DHORIZONTAL(0.,(#20));\n#50=IFCALIGNMENTCURVE(#30,$,$);\n",
         P::Lenient, "CurveSegment #10 missing StartDirection"},
        {horizontal_line + "#50=IFCALIGNMENTCURVE(#30,5.,$);\n", P::Strict,
         "Vertical must be a reference"},
        {horizontal_line + "#31=IFCALIGNMENT2DVERSEGLINE($,$,$,0.,-1.,5.,0.);\n"
                           "#40=IFCALIGNMENT2DVERTICAL((#31));\n"
                           "#50=IFCALIGNMENTCURVE(#30,#40,$);\n",
         P::Lenient, "VerticalSegment #31 has negative/non-finite HorizontalLength -1"},
        {horizontal_line + "#31=IFCALIGNMENT2DVERSEGLINE($,$,$,0.,10.,$,0.);\n"
                           "#40=IFCALIGNMENT2DVERTICAL((#31));\n"
                           "#50=IFCALIGNMENTCURVE(#30,#40,$);\n",
         P::Lenient, "VerticalSegment #31 missing StartHeight"},
        {horizontal_line + "#31=IFCALIGNMENT2DVERSEGCIRCULARARC($,$,$,0.,10.,5.,0.,-3.,.F.);\n"
                           "#40=IFCALIGNMENT2DVERTICAL((#31));\n"
                           "#50=IFCALIGNMENTCURVE(#30,#40,$);\n",
         P::Strict, "CircularVerSeg #31 has invalid Radius"},
        {horizontal_line + "#31=IFCALIGNMENT2DVERSEGFOO($,$,$,0.,10.,5.,0.);\n"
                           "#40=IFCALIGNMENT2DVERTICAL((#31));\n"
                           "#50=IFCALIGNMENTCURVE(#30,#40,$);\n",
         P::Strict, "Unsupported vertical segment #31: IFCALIGNMENT2DVERSEGFOO"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        CurveModel model(points + c.records);
        // If a record is accepted after all, error_of gives "no error" and the comparison fails
        // with a readable text, without reading an error that is not there.
        EXPECT_EQ(error_of(parse(model, 50, c.policy)), geometry_message(c.message));
    }
}

TEST(AlignmentLayouts, UnknownVerticalSubtypesDegradeWhenLenient) {
    // Read as straight lines the two segments still join: 5 + 50 * 0.1 = 10, the start height of
    // #32. The extra attributes 7. and .T. stand where known arc types keep their constant and
    // flag.
    CurveModel model("#1=IFCCARTESIANPOINT((0.,0.));\n"
                     "#10=IFCLINESEGMENT2D(#1,0.,100.);\n"
                     "#20=IFCALIGNMENT2DHORIZONTALSEGMENT($,$,$,#10);\n"
                     "#30=IFCALIGNMENT2DHORIZONTAL($,(#20));\n"
                     "#31=IFCALIGNMENT2DVERSEGFOO($,$,$,0.,50.,5.,0.1,7.,.T.);\n"
                     "#32=IFCALIGNMENT2DVERSEGFOO($,$,$,50.,50.,10.,0.,7.,.T.);\n"
                     "#40=IFCALIGNMENT2DVERTICAL((#31,#32));\n"
                     "#50=IFCALIGNMENTCURVE(#30,#40,$);\n");
    // The capture wraps the parse alone and ends before the first assertion. A failing ASSERT
    // returns from the test, and googletest allows one stderr capture at a time, so an open one
    // would disturb later tests.
    testing::internal::CaptureStderr();
    const auto curve = parse(model, 50);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(curve && *curve) << error_of(curve);
    // The full text is compared: one line for each segment in list order, even though both have
    // the same subtype.
    EXPECT_EQ(err, "[tessik][alignment] vertical segment #31 has unsupported subtype "
                   "IFCALIGNMENT2DVERSEGFOO; degrading to a straight gradient segment\n"
                   "[tessik][alignment] vertical segment #32 has unsupported subtype "
                   "IFCALIGNMENT2DVERSEGFOO; degrading to a straight gradient segment\n");
    const auto& v = (*curve)->vertical;
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0].kind, VerticalSegment::Kind::Straight);
    // The record's .T. is not carried over, because a straight segment has no curvature for the
    // flag to describe.
    EXPECT_EQ(v[0].convex, 0);
    // 5 + 20 * 0.1 = 7, so the start height and gradient of the unknown subtype are still used.
    EXPECT_NEAR((*curve)->evaluate(20.0).point.z, 7.0, 1e-12);
}

TEST(AlignmentLayouts, DegenerateSegmentsAsTheReadersTakeThem) {
    // A transition without either radius has no curvature: it runs straight. A line of length
    // 0 adds no distance. Both are read, not refused.
    CurveModel model("#1=IFCCARTESIANPOINT((0.,0.));\n"
                     "#2=IFCCARTESIANPOINT((0.,0.));\n"
                     "#10=IFCLINESEGMENT2D(#1,0.,0.);\n"
                     "#11=IFCTRANSITIONCURVESEGMENT2D(#2,0.5,40.,$,$,.T.,.T.,.CLOTHOIDCURVE.);\n"
                     "#20=IFCALIGNMENT2DHORIZONTALSEGMENT($,$,$,#10);\n"
                     "#21=IFCALIGNMENT2DHORIZONTALSEGMENT($,$,$,#11);\n"
                     "#30=IFCALIGNMENT2DHORIZONTAL($,(#20,#21));\n"
                     "#50=IFCALIGNMENTCURVE(#30,$,$);\n");
    const auto curve = parse(model, 50, P::Strict);
    ASSERT_TRUE(curve && *curve) << error_of(curve);
    const auto& h = (*curve)->horizontal;
    ASSERT_EQ(h.size(), 2u);
    // The line before it has length 0, so the transition starts at station 0 as well. The empty
    // line is still kept as a segment of its own.
    EXPECT_EQ(h[1].start_station, 0.0);
    EXPECT_EQ(h[1].k0, 0.0);
    // Both turn flags are true, but without a radius they have nothing to act on, so the curvature
    // stays 0.
    EXPECT_EQ(h[1].k1, 0.0);
    // With no curvature the heading stays at 0.5 radians, and the end lies 40 from the origin in
    // that direction.
    const AlignmentFrame end = (*curve)->evaluate(40.0);
    EXPECT_NEAR(end.point.x, 40.0 * std::cos(0.5), 1e-9);
    EXPECT_NEAR(end.point.y, 40.0 * std::sin(0.5), 1e-9);

    // An IFC4X3 clothoid parent without a usable constant cannot be evaluated: the strict
    // walk refuses the segment, the lenient reading samples what it can.
    CurveModel spiral("#1=IFCCARTESIANPOINT((0.,0.));\n"
                      "#2=IFCDIRECTION((1.,0.));\n"
                      "#3=IFCAXIS2PLACEMENT2D(#1,#2);\n"
                      "#4=IFCCLOTHOID(#3,0.);\n"
                      "#5=IFCCURVESEGMENT(.CONTINUOUS.,#3,IFCLENGTHMEASURE(0.),"
                      "IFCLENGTHMEASURE(10.),#4);\n"
                      "#6=IFCCOMPOSITECURVE((#5),.F.);\n");
    EXPECT_EQ(
        error_of(parse(spiral, 6, P::Strict)),
        geometry_message("CurveSegment #5 is unsupported or incomplete; sparse fallback refused"));
    // This checks the outer result alone: lenient must not report an error, but whether a curve
    // comes out is left open.
    EXPECT_TRUE(parse(spiral, 6, P::Lenient));
}

} // namespace
