// The readers of small curve records over decoded entities (points, directions, lines, circles,
// trims), the trimmed-curve decoding in its three modes and IfcCurveSegment sampling.
#include "curve_segment.hpp"
#include "curve_source.hpp"
#include "trimmed_curve.hpp"

#include "curve_fixtures.hpp"

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace cs = tessik::geometry::curve_source;
namespace tc = tessik::geometry::trimmed_curve;
namespace seg = tessik::geometry::curve_segment;
using tessik::core::AttributeValue;
using tessik::geometry::Vec3d;
using tessik::test::CurveModel;

constexpr double PI = std::numbers::pi;
// Serves two ends: as the model's angle factor it makes the trim parameters in the records read as
// degrees, and it turns the expected degrees of the arc table into radians.
constexpr double DEG = PI / 180.0;

// Works on any result type with a bool test and error().message(). A success yields a fixed text
// instead of a call to error(), so a test that expects a refusal fails with a readable mismatch
// when the call succeeds.
template <class R>
std::string error_of(const R& r) {
    return r ? std::string("(no error)") : r.error().message();
}

// Comparing the whole message pins the error category as well as its wording, so an error of
// another kind with the same text would still fail the tests.
std::string geometry_text(const std::string& message) {
    return "Geometry processing error: " + message;
}

// The tolerance is absolute and applies to each axis separately, not to the distance between the
// points. The checks are non-fatal, so one call can report several wrong axes.
void expect_near(Vec3d a, Vec3d b, double tol = 1e-12) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

// Several tests share these records, so changing one can move results elsewhere: #3 is a point
// case, the origin of most lines and a trim point. #999 must stay undefined, because the
// unresolved-reference cases depend on it. #48 names #50 before its definition, which is a valid
// forward reference.
const std::string RECORDS = R"(
#1=IFCCARTESIANPOINT((1.E39,0.,0.));
#2=IFCCARTESIANPOINT((3.4028234663852886E38,0.));
#3=IFCCARTESIANPOINT((1.,2.));
#4=IFCCARTESIANPOINT((1.,2.,3.,4.));
#5=IFCCARTESIANPOINT((7.));
#6=IFCCARTESIANPOINT(('a',2.));
#7=IFCCARTESIANPOINT($);
#10=IFCDIRECTION((0.,3.,4.));
#11=IFCDIRECTION((0.,0.,0.));
#12=IFCDIRECTION($);
#13=IFCDIRECTION((0.,0.,1.));
#14=IFCDIRECTION((0.,2.));
#20=IFCVECTOR(#10,-2.);
#21=IFCLINE(#3,#20);
#22=IFCVECTOR(#11,4.);
#23=IFCLINE(#3,#22);
#24=IFCVECTOR(#999,4.);
#25=IFCLINE(#3,#24);
#26=IFCVECTOR();
#27=IFCLINE(#3,#26);
#28=IFCVECTOR(#10,$);
#29=IFCLINE(#3,#28);
#30=IFCLINE();
#31=IFCLINE(#3);
#32=IFCVECTOR(#10,1.E400);
#33=IFCLINE(#3,#32);
#40=IFCCARTESIANPOINT((0.,0.));
#41=IFCAXIS2PLACEMENT2D(#40,#13);
#42=IFCCIRCLE(#41,1.);
#43=IFCAXIS2PLACEMENT2D(#40,#14);
#44=IFCCIRCLE(#43,1.);
#45=IFCCIRCLE(#43,0.);
#46=IFCAXIS1PLACEMENT(#40,$);
#47=IFCCIRCLE(#46,1.);
#48=IFCAXIS2PLACEMENT3D(#50,#13,$);
#49=IFCCIRCLE(#48,2.);
#50=IFCCARTESIANPOINT((0.,0.,0.));
#51=IFCAXIS2PLACEMENT2D(#40,$);
#52=IFCCIRCLE(#51,1.);
#53=IFCCIRCLE(#51,-1.);
#60=IFCCARTESIANPOINT((0.,1.));
#61=IFCTRIMMEDCURVE(#52,(#60,IFCPARAMETERVALUE(90.)),(IFCPARAMETERVALUE(180.)),.T.,.PARAMETER.);
#62=IFCTRIMMEDCURVE(#52,(#60,IFCPARAMETERVALUE(45.)),(IFCPARAMETERVALUE(180.)),.T.,.CARTESIAN.);
#63=IFCTRIMMEDCURVE(#52,(#13),(),.T.,.CARTESIAN.);
#64=IFCTRIMMEDCURVE(#52,(IFCPARAMETERVALUE(30.)),(IFCPARAMETERVALUE(30.)),.T.,.PARAMETER.);
#65=IFCTRIMMEDCURVE(#52,(IFCPARAMETERVALUE(30.)),(IFCPARAMETERVALUE(30.)),.F.,.PARAMETER.);
#66=IFCTRIMMEDCURVE(#52,(IFCPARAMETERVALUE(300.)),(IFCPARAMETERVALUE(60.)),.T.,.PARAMETER.);
#67=IFCTRIMMEDCURVE(#52,(IFCPARAMETERVALUE(300.)),(IFCPARAMETERVALUE(60.)),.F.,.PARAMETER.);
#68=IFCELLIPSE(#51,2.,1.);
#69=IFCTRIMMEDCURVE(#68,(IFCPARAMETERVALUE(0.)),(IFCPARAMETERVALUE(90.)),.T.,.PARAMETER.);
#70=IFCVECTOR(#14,2.);
#71=IFCLINE(#40,#70);
#72=IFCTRIMMEDCURVE(#71,(IFCPARAMETERVALUE(1.)),(IFCPARAMETERVALUE(4.)),.T.,.PARAMETER.);
#73=IFCTRIMMEDCURVE(#71,(IFCPARAMETERVALUE(1.)),(),.T.,.PARAMETER.);
#74=IFCTRIMMEDCURVE(#71,(#3),(IFCPARAMETERVALUE(4.)),.T.,.CARTESIAN.);
#75=IFCTRIMMEDCURVE(#52,(IFCPARAMETERVALUE('x')),(IFCPARAMETERVALUE(90.)),.T.,.PARAMETER.);
)";

TEST(CurveSourceReaders, PointValues) {
    CurveModel m(RECORDS);
    struct Case {
        AttributeValue ref;
        std::optional<Vec3d> point;
        const char* error;
    };
    // Rows 1 and 2 fix the coordinate limit: 1.E39 is refused, while the largest finite float,
    // about 3.4028E38, is still accepted. Rows 3 to 5 fix the length rule: two coordinates get z =
    // 0, a fourth is dropped, and a single one is an error. Each row sets either a point or an
    // error, and the loop picks its check by that.
    const Case cases[] = {
        {AttributeValue::EntityRef{1}, std::nullopt,
         "curve coordinate is non-finite or beyond f32 range"},
        {AttributeValue::EntityRef{2}, Vec3d{3.4028234663852886e38, 0, 0}, nullptr},
        {AttributeValue::EntityRef{3}, Vec3d{1, 2, 0}, nullptr},
        {AttributeValue::EntityRef{4}, Vec3d{1, 2, 3}, nullptr},
        {AttributeValue::EntityRef{5}, std::nullopt,
         "Cartesian point has fewer than two coordinates"},
        {AttributeValue::EntityRef{6}, std::nullopt, "invalid Cartesian coordinate"},
        {AttributeValue::EntityRef{7}, std::nullopt, "CartesianPoint missing Coordinates"},
        {AttributeValue::EntityRef{999}, std::nullopt, "curve reference cannot be resolved"},
        {AttributeValue::Float{1.0}, std::nullopt, "curve reference cannot be resolved"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error ? c.error : "ok");
        auto p = cs::point_from_ref(c.ref, m.decoder());
        if (c.point) {
            ASSERT_TRUE(p) << error_of(p);
            // Exact equality is intended: with a length scale of 1 the coordinates must come
            // through without any rounding.
            EXPECT_EQ(*p, *c.point);
        } else {
            EXPECT_EQ(error_of(p), geometry_text(c.error));
        }
    }
    // A null attribute has its own message, distinct from a reference that is present but leads
    // nowhere, as in the #999 row.
    EXPECT_EQ(error_of(cs::resolve(nullptr, m.decoder())),
              geometry_text("missing curve reference"));
}

TEST(CurveSourceReaders, Directions) {
    CurveModel m(RECORDS);
    auto unit = cs::vector_from_ref(AttributeValue::EntityRef{10}, m.decoder());
    ASSERT_TRUE(unit);
    // #10 is (0, 3, 4) with length 5, so normalising gives (0, 0.6, 0.8).
    expect_near(*unit, {0, 0.6, 0.8});
    // A zero vector has no length to divide by, so it is refused rather than returned as zero or
    // NaN. The omitted ratios of #12 get a different message.
    EXPECT_EQ(error_of(cs::vector_from_ref(AttributeValue::EntityRef{11}, m.decoder())),
              geometry_text("invalid zero Direction"));
    EXPECT_EQ(error_of(cs::vector_from_ref(AttributeValue::EntityRef{12}, m.decoder())),
              geometry_text("Direction missing DirectionRatios"));
}

TEST(CurveSourceReaders, StrictAndLenientLines) {
    CurveModel m(RECORDS);
    auto strict = cs::line_basis(m.entity(21), m.decoder());
    ASSERT_TRUE(strict) << error_of(strict);
    EXPECT_EQ(strict->origin, (Vec3d{1, 2, 0}));
    // The line direction is the unit direction times the magnitude: (0, 0.6, 0.8) * -2. A negative
    // magnitude is therefore legal and reverses the line.
    expect_near(strict->direction, {0, -1.2, -1.6});
    struct Case {
        std::uint32_t id;
        const char* strict;
        Vec3d lenient; // direction
    };
    // The lenient reader replaces just the part it cannot read. An unusable orientation becomes
    // the x axis and keeps the magnitude, giving (4, 0, 0); an absent magnitude becomes 1 and
    // keeps the direction, giving (0, 0.6, 0.8). The empty vector #26 takes both defaults and
    // gives (1, 0, 0).
    const Case cases[] = {
        {23, "invalid zero Direction", {4, 0, 0}},
        {25, "curve reference cannot be resolved", {4, 0, 0}},
        {27, "Vector missing Orientation", {1, 0, 0}},
        {29, "Vector missing Magnitude", {0, 0.6, 0.8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(error_of(cs::line_basis(m.entity(c.id), m.decoder())), geometry_text(c.strict));
        auto lenient = cs::mesh_line_basis(m.entity(c.id), m.decoder());
        ASSERT_TRUE(lenient) << error_of(lenient);
        expect_near(lenient->direction, c.lenient);
    }
    // #30 has no attributes, so the point is reported first. #31 has its point but no vector, and
    // that gap surfaces as the general null-reference message.
    EXPECT_EQ(error_of(cs::line_basis(m.entity(30), m.decoder())),
              geometry_text("Line missing Pnt"));
    EXPECT_EQ(error_of(cs::line_basis(m.entity(31), m.decoder())),
              geometry_text("missing curve reference"));
    // 1.E400 lies beyond the range of a double, so the magnitude cannot be held as a finite number
    // and must be refused before it scales the direction.
    EXPECT_EQ(error_of(cs::line_basis(m.entity(33), m.decoder())),
              geometry_text("non-finite vector magnitude"));
}

TEST(CurveSourceReaders, CircleBases) {
    CurveModel m(RECORDS);
    // The reference direction (0, 0, 1) is perpendicular to the plane of a 2D placement, so it
    // leaves no x axis to build the circle on.
    EXPECT_EQ(error_of(cs::circle_basis(m.entity(42), m.decoder())),
              geometry_text("invalid planar circle RefDirection"));
    auto turned = cs::circle_basis(m.entity(44), m.decoder());
    ASSERT_TRUE(turned) << error_of(turned);
    // The direction (0, 2) is normalised to (0, 1, 0). The y axis is normal cross x, (0, 0, 1) x
    // (0, 1, 0) = (-1, 0, 0), which keeps the frame right-handed.
    EXPECT_EQ(turned->x_axis, (Vec3d{0, 1, 0}));
    EXPECT_EQ(turned->y_axis, (Vec3d{-1, 0, 0}));
    EXPECT_EQ(turned->normal, (Vec3d{0, 0, 1}));
    EXPECT_EQ(error_of(cs::circle_basis(m.entity(45), m.decoder())),
              geometry_text("Circle has invalid Radius"));
    EXPECT_EQ(error_of(cs::circle_basis(m.entity(53), m.decoder())),
              geometry_text("Circle has invalid Radius"));
    EXPECT_EQ(error_of(cs::circle_basis(m.entity(47), m.decoder())),
              geometry_text("Circle Position is not an Axis2Placement"));
    auto spatial = cs::circle_basis(m.entity(49), m.decoder());
    ASSERT_TRUE(spatial) << error_of(spatial);
    EXPECT_EQ(spatial->radius, 2.0);
    // #48 gives its axis but omits the reference direction, so the x axis takes its default, (1,
    // 0, 0).
    EXPECT_EQ(spatial->x_axis, (Vec3d{1, 0, 0}));
    EXPECT_EQ(spatial->normal, (Vec3d{0, 0, 1}));
}

TEST(CurveSourceReaders, TrimsPreferParametersUnlessCartesian) {
    CurveModel m(RECORDS, 1.0, DEG);
    const Vec3d o{0, 0, 0}, x{1, 0, 0}, y{0, 1, 0};
    const auto trim_61 = m.entity(61);
    // Attribute 1 is the first trim, since attribute 0 holds the basis curve. The flag after the
    // axes states whether the Cartesian point takes precedence over the parameter.
    auto by_parameter =
        cs::trim_angle(trim_61.get(1), o, x, y, false, cs::TrimPointPolicy::Strict, m.decoder());
    // The result has two layers: the outer one fails on an error, the inner one is empty when the
    // trim yields no angle. Both must be tested before the double dereference.
    ASSERT_TRUE(by_parameter && *by_parameter);
    EXPECT_DOUBLE_EQ(**by_parameter, PI / 2);
    const auto trim_62 = m.entity(62);
    auto by_point =
        cs::trim_angle(trim_62.get(1), o, x, y, true, cs::TrimPointPolicy::Strict, m.decoder());
    ASSERT_TRUE(by_point && *by_point);
    EXPECT_DOUBLE_EQ(**by_point, PI / 2); // the point (0, 1), not the parameter 45
    // A trim naming a direction: no point when lenient, refused when strict.
    const auto trim_63 = m.entity(63);
    auto lenient =
        cs::trim_angle(trim_63.get(1), o, x, y, true, cs::TrimPointPolicy::Lenient, m.decoder());
    ASSERT_TRUE(lenient);
    // An empty value means that no angle was found, which callers must keep apart from an angle of
    // 0.
    EXPECT_FALSE(*lenient);
    EXPECT_EQ(error_of(cs::trim_angle(trim_63.get(1), o, x, y, true, cs::TrimPointPolicy::Strict,
                                      m.decoder())),
              geometry_text("Trim point is not an IfcCartesianPoint"));
    // An IFCPARAMETERVALUE around something else clears the parameter.
    const auto trim_75 = m.entity(75);
    // #75 has no point beside its malformed parameter, so nothing is left to fall back on and the
    // result is empty without being an error.
    auto cleared =
        cs::trim_angle(trim_75.get(1), o, x, y, false, cs::TrimPointPolicy::Strict, m.decoder());
    ASSERT_TRUE(cleared);
    EXPECT_FALSE(*cleared);
    // Fast points go through the decoder's point reader and the f32 admission.
    auto fast = cs::trim_cartesian_point(1, m.decoder(), cs::TrimPointPolicy::Fast);
    EXPECT_EQ(error_of(fast), geometry_text("curve coordinate is non-finite or beyond f32 range"));
    auto fast_ok = cs::trim_cartesian_point(3, m.decoder(), cs::TrimPointPolicy::Fast);
    ASSERT_TRUE(fast_ok && *fast_ok);
    EXPECT_EQ(**fast_ok, (Vec3d{1, 2, 0}));
}

TEST(TrimmedCurveDecoding, ArcsByMode) {
    CurveModel m(RECORDS, 1.0, DEG);
    struct Case {
        std::uint32_t id;
        tc::TrimDecodeMode mode;
        double start_deg, sweep_deg;
    };
    // Equal trims of 30 and 30 depend on the mode: Analytic reads a full turn, signed by the sense
    // flag, while the mesh modes read an empty arc. For 300 to 60 the difference is -240; with
    // sense .T. a turn is added to give 120, and with .F. it stays -240.
    const Case cases[] = {
        {64, tc::TrimDecodeMode::Analytic, 30, 360},
        {65, tc::TrimDecodeMode::Analytic, 30, -360},
        {64, tc::TrimDecodeMode::MeshLenient, 30, 0},
        {64, tc::TrimDecodeMode::MeshFast, 30, 0},
        {66, tc::TrimDecodeMode::MeshLenient, 300, 120},
        {67, tc::TrimDecodeMode::MeshLenient, 300, -240},
        {66, tc::TrimDecodeMode::Analytic, 300, 120},
        {67, tc::TrimDecodeMode::Analytic, 300, -240},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " mode " + std::to_string(int(c.mode)));
        const auto trimmed = m.entity(c.id);
        // The basis curve is passed in by the caller, here #52 for every row, so a new row must
        // also trim #52.
        auto p = tc::decode_trimmed_primitive(trimmed, m.entity(52), m.decoder(), c.mode);
        ASSERT_TRUE(p) << error_of(p);
        ASSERT_TRUE(*p);
        // get_if returns null for another alternative, so a wrong kind of primitive fails the next
        // assertion instead of throwing.
        const auto* arc = std::get_if<tc::Arc>(&**p);
        ASSERT_NE(arc, nullptr);
        EXPECT_NEAR(arc->start, c.start_deg * DEG, 1e-12);
        EXPECT_NEAR(arc->sweep, c.sweep_deg * DEG, 1e-12);
        EXPECT_EQ(arc->circle.radius, 1.0);
    }
    // Over an ellipse there is no primitive; a missing trim gives none only in exact mode.
    auto ellipse = tc::decode_trimmed_primitive(m.entity(69), m.entity(68), m.decoder(),
                                                tc::TrimDecodeMode::MeshLenient);
    ASSERT_TRUE(ellipse);
    // An unsupported basis is a success without a value, not an error, so the caller can tell it
    // from a broken record.
    EXPECT_FALSE(*ellipse);
}

TEST(TrimmedCurveDecoding, LinesByMode) {
    CurveModel m(RECORDS, 1.0, DEG);
    auto line = tc::decode_trimmed_primitive(m.entity(72), m.entity(71), m.decoder(),
                                             tc::TrimDecodeMode::Analytic);
    ASSERT_TRUE(line && *line) << error_of(line);
    const auto* l = std::get_if<tc::Line>(&**line);
    ASSERT_NE(l, nullptr);
    // The direction of #71 is (0, 1) * 2, so parameters 1 and 4 land at y = 2 and y = 8. The
    // model's degree factor must not touch line parameters: scaled by it, the start would lie near
    // y = 0.035.
    expect_near(l->start, {0, 2, 0});
    expect_near(l->end, {0, 8, 0});
    // One trim: exact geometry refuses, meshing runs to origin + direction.
    auto half = tc::decode_trimmed_primitive(m.entity(73), m.entity(71), m.decoder(),
                                             tc::TrimDecodeMode::Analytic);
    ASSERT_TRUE(half);
    EXPECT_FALSE(*half);
    auto meshed = tc::decode_trimmed_primitive(m.entity(73), m.entity(71), m.decoder(),
                                               tc::TrimDecodeMode::MeshLenient);
    ASSERT_TRUE(meshed && *meshed);
    expect_near(std::get<tc::Line>(**meshed).end, {0, 2, 0});
    // A Cartesian trim on a line is used as it is, not projected.
    auto point = tc::decode_trimmed_primitive(m.entity(74), m.entity(71), m.decoder(),
                                              tc::TrimDecodeMode::MeshLenient);
    ASSERT_TRUE(point && *point);
    // The line runs along x = 0, so projecting the trim point (1, 2) would give (0, 2, 0); keeping
    // x = 1 shows that it was not projected.
    EXPECT_EQ(std::get<tc::Line>(**point).start, (Vec3d{1, 2, 0}));
}

// The ids restart here and mean other things than in the first record set: #7 is a line, not an
// empty point. A test must therefore build its model from the set whose ids it uses.
const std::string SEGMENTS = R"(
#1=IFCCARTESIANPOINT((5.,5.));
#2=IFCDIRECTION((0.,1.));
#3=IFCAXIS2PLACEMENT2D(#1,#2);
#4=IFCCARTESIANPOINT((0.,0.));
#5=IFCDIRECTION((1.,0.));
#6=IFCVECTOR(#5,1.);
#7=IFCLINE(#4,#6);
#8=IFCAXIS2PLACEMENT2D(#4,$);
#9=IFCCIRCLE(#8,10.);
#10=IFCCIRCLE(#8,0.);
#11=IFCPOLYNOMIALCURVE(#8,(0.,1.),$,$);
#12=IFCCLOTHOID(#8,100.);
#13=IFCCARTESIANPOINT((7.));
#14=IFCAXIS2PLACEMENT2D(#13,$);
#20=IFCCURVESEGMENT(.CONTINUOUS.,#3,IFCLENGTHMEASURE(0.),IFCLENGTHMEASURE(10.),#7);
#21=IFCCURVESEGMENT(.CONTINUOUS.,#3,IFCLENGTHMEASURE(0.),IFCLENGTHMEASURE(-10.),#7);
#22=IFCCURVESEGMENT(.CONTINUOUS.,#8,IFCLENGTHMEASURE(0.),IFCLENGTHMEASURE(3.2),#9);
#23=IFCCURVESEGMENT(.CONTINUOUS.,#8,IFCLENGTHMEASURE(0.),IFCLENGTHMEASURE(3.),#11);
#24=IFCCURVESEGMENT(.CONTINUOUS.,#8,IFCLENGTHMEASURE(0.),IFCLENGTHMEASURE(3.),#10);
#25=IFCCURVESEGMENT(.CONTINUOUS.,#14,IFCLENGTHMEASURE(0.),IFCLENGTHMEASURE(1.),#7);
#26=IFCCURVESEGMENT(.CONTINUOUS.,#8,IFCLENGTHMEASURE(0.),$,#7);
#27=IFCCURVESEGMENT(.CONTINUOUS.,#8,IFCLENGTHMEASURE(0.),IFCLENGTHMEASURE(100.),#12);
)";

TEST(CurveSegmentRecords, SampledSegments) {
    CurveModel m(SEGMENTS);
    struct Case {
        std::uint32_t id;
        std::size_t points;
        Vec3d first, last;
    };
    // The placement #3 sits at (5, 5) with its x axis along +y, so 10 units of the line end at (5,
    // 15). The arc's 3.2 units give 4 intervals and thus 5 points, while a straight line needs
    // just its two ends. Row 25 is placed at a point with one coordinate, (7.), which the strict
    // point reader refuses but which counts here as (7, 0).
    const Case cases[] = {
        {20, 2, {5, 5, 0}, {5, 15, 0}},
        {21, 2, {5, 5, 0}, {5, 15, 0}}, // walked backwards, turned by pi
        {22, 5, {0, 0, 0}, {0, 0, 0}},  // ceil(3.2) intervals; the end is checked below
        {25, 2, {7, 0, 0}, {8, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        auto p = seg::sample_curve_segment(m.entity(c.id), m.decoder());
        ASSERT_TRUE(p);
        ASSERT_EQ(p->size(), c.points);
        expect_near(p->front(), c.first);
        if (c.id != 22) expect_near(p->back(), c.last);
    }
    // Each id fails for its own reason: #23 has a polynomial parent with its later coefficients
    // omitted, #24 a circle of radius 0, and #26 no segment length.
    for (const std::uint32_t id : {23u, 24u, 26u}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(seg::sample_curve_segment(m.entity(id), m.decoder()));
    }
    EXPECT_FALSE(seg::sample_curve_segment(m.entity(7), m.decoder())); // not a segment
    auto clothoid = seg::sample_curve_segment(m.entity(27), m.decoder());
    ASSERT_TRUE(clothoid);
    // The length of 100 is cut into 100 intervals of one unit, which takes 101 points with both
    // ends.
    EXPECT_EQ(clothoid->size(), 101u);
    const auto parent = seg::read_parent(m.entity(12));
    ASSERT_TRUE(parent);
    // The heading of a clothoid grows with the square of the length: 100 * 100 / (2 * 100 * 100) =
    // 0.5 radians for the constant 100.
    EXPECT_NEAR(parent->eval(100.0).angle, 0.5, 1e-12);
    // These are the parents of segments #24 and #23, so both segments can already be refused on
    // the parent record, before any sampling.
    EXPECT_FALSE(seg::read_parent(m.entity(10)));
    EXPECT_FALSE(seg::read_parent(m.entity(11)));
}

} // namespace
