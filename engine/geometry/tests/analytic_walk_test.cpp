// Exact curve walks: arcs through three points, reversal, indexed poly-curves, reference cycles
// and the parameter spans of composite members' parents.
#include "analytic.hpp"

#include "curve_fixtures.hpp"

#include <cmath>
#include <numbers>
#include <string>

#include <gtest/gtest.h>

namespace {

namespace analytic = tessik::geometry::analytic;
using Seg = analytic::AnalyticCurveSegment;
using tessik::geometry::Vec3d;
using tessik::test::CurveModel;

constexpr double PI = std::numbers::pi;

// The case tables below name these records by id, so renumbering a record means changing the
// tables too. #22 and #23 refer to each other and form the cycle, while #21 lists #20 twice, which
// is reuse without a cycle. #31 to #37 share the three collinear points of #30 and differ only in
// their segment lists.
const std::string RECORDS = R"(
#1=IFCCARTESIANPOINT((0.,0.));
#2=IFCCARTESIANPOINT((1.,0.));
#3=IFCCARTESIANPOINT((2.,0.));
#4=IFCCARTESIANPOINT((3.,0.));
#5=IFCCARTESIANPOINT((4.,0.));
#6=IFCPOLYLINE((#1,#2,#3,#4,#5));
#7=IFCAXIS2PLACEMENT2D(#1,$);
#8=IFCCIRCLE(#7,2.);
#9=IFCTRIMMEDCURVE(#8,(IFCPARAMETERVALUE(0.)),(IFCPARAMETERVALUE(90.)),.T.,.PARAMETER.);
#10=IFCDIRECTION((1.,0.));
#11=IFCVECTOR(#10,2.);
#12=IFCLINE(#1,#11);
#13=IFCTRIMMEDCURVE(#12,(IFCPARAMETERVALUE(1.)),(IFCPARAMETERVALUE(4.)),.T.,.PARAMETER.);
#20=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#6);
#21=IFCCOMPOSITECURVE((#20,#20),.F.);
#22=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#23);
#23=IFCCOMPOSITECURVE((#20,#22),.F.);
#24=IFCBSPLINECURVEWITHKNOTS(2,(#1,#2,#3),.UNSPECIFIED.,.F.,.F.,(3,3),(0.,1.),.UNSPECIFIED.);
#25=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#24);
#26=IFCCOMPOSITECURVE((#20,#25),.F.);
#30=IFCCARTESIANPOINTLIST2D(((0.,0.),(1.,0.),(2.,0.)),$);
#31=IFCINDEXEDPOLYCURVE(#30,(IFCARCINDEX((1,2,3))),.F.);
#32=IFCINDEXEDPOLYCURVE(#30,(ifcarcindex((1,2,3))),.F.);
#33=IFCINDEXEDPOLYCURVE(#30,(IFCLINEINDEX((0,1))),.F.);
#34=IFCINDEXEDPOLYCURVE(#30,(IFCLINEINDEX((1,2.5))),.F.);
#35=IFCINDEXEDPOLYCURVE(#30,(IFCLINEINDEX((1,4))),.F.);
#36=IFCINDEXEDPOLYCURVE(#30,(IFCLINEINDEX((1,2,3))),.F.);
#37=IFCINDEXEDPOLYCURVE(#30,$,.F.);
)";

TEST(AnalyticWalk, ArcThroughThreePointsAndReversal) {
    const auto arc = analytic::helpers::arc_through({1, 0, 0}, {0, 1, 0}, {-1, 0, 0});
    ASSERT_TRUE(arc);
    // For an arc, `start` holds the centre and `end` the unit normal, not the end points. These
    // three points run counter-clockwise on the unit circle about the origin, hence the normal +z
    // and a sweep of PI.
    EXPECT_NEAR(arc->start.x, 0.0, 1e-15);
    EXPECT_NEAR(arc->start.y, 0.0, 1e-15);
    EXPECT_EQ(arc->end, (Vec3d{0, 0, 1}));
    EXPECT_DOUBLE_EQ(arc->radius, 1.0);
    EXPECT_EQ(arc->start_angle, 0.0);
    EXPECT_DOUBLE_EQ(arc->sweep, PI);
    // Collinear points lie on no finite circle, so the result is empty.
    EXPECT_FALSE(analytic::helpers::arc_through({0, 0, 0}, {1, 0, 0}, {2, 0, 0}));
    const Seg quarter = Seg::arc({0, 0, 0}, {0, 0, 1}, {1, 0, 0}, 1.0, 0.0, PI / 2);
    const Seg back = quarter.reversed();
    // The reversed arc begins at the old end, 0 + PI/2, and sweeps back by -PI/2 to the old start
    // at 0.
    EXPECT_DOUBLE_EQ(back.start_angle, PI / 2);
    EXPECT_DOUBLE_EQ(back.sweep, -PI / 2);
    EXPECT_EQ(Seg::line({0, 0, 0}, {1, 2, 3}).reversed(), Seg::line({1, 2, 3}, {0, 0, 0}));
}

TEST(AnalyticWalk, ParentSpans) {
    // The last argument is one degree in radians. It makes the trim parameters 0 and 90 of #9 read
    // as degrees, and its span is expected in that same unit.
    CurveModel m(RECORDS, 1.0, PI / 180.0);
    struct Case {
        std::uint32_t id;
        std::optional<double> span;
    };
    // Spans are counted in the parent's own parameter, not in length: #13 gives 4 - 1 = 3,
    // although its vector of magnitude 2 makes it 6 long, and the five points of #6 give four unit
    // steps.
    const Case cases[] = {
        {6, 4.0},           // a polyline of five points
        {9, 90.0},          // a quarter circle in degrees
        {13, 3.0},          // a trimmed line over a vector of magnitude 2, from 1 to 4
        {8, std::nullopt},  // a full circle has no span rule
        {26, std::nullopt}, // a composite with a B-spline member has no segments
        {21, std::nullopt}, // composites as parents have no span rule either
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        auto span = analytic::composite_parent_parameter_span(m.entity(c.id), m.decoder());
        // Having no span rule is a successful result holding an empty optional, so the outer
        // result is asserted first and the optional compared next. Only then may the double
        // dereference below run.
        ASSERT_TRUE(span) << span.error().message();
        ASSERT_EQ(span->has_value(), c.span.has_value());
        if (c.span) {
            EXPECT_NEAR(**span, *c.span, 1e-12);
        }
    }
}

TEST(AnalyticWalk, ReusedParentsWalkTwiceCyclesFail) {
    CurveModel m(RECORDS);
    analytic::CurveWalk walk;
    auto twice = walk.extract(m.entity(21), m.decoder());
    ASSERT_TRUE(twice && *twice);
    // Both uses of #20 lead to the polyline #6 with its four lines, so the walk yields 2 x 4 = 8
    // segments. A parent met again after its first visit has ended is not a cycle.
    EXPECT_EQ((*twice)->size(), 8u);
    analytic::CurveWalk cyclic;
    EXPECT_EQ(cyclic.extract(m.entity(23), m.decoder()).error().message(),
              "Geometry processing error: analytic curve reference cycle");
}

TEST(AnalyticWalk, IndexedPolyCurves) {
    CurveModel m(RECORDS);
    struct Case {
        std::uint32_t id;
        std::optional<std::size_t> segments;
        const char* error;
    };
    const Case cases[] = {
        {31, std::nullopt, nullptr}, // an arc over collinear points
        {32, std::nullopt, nullptr}, // the same in lower case
        {33, std::nullopt, "indexed vertex out of range"},
        {34, std::nullopt, "indexed vertex out of range"},
        {35, std::nullopt, "indexed vertex out of range"},
        {36, 2u, nullptr},
        {37, 2u, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        analytic::CurveWalk walk;
        auto s = walk.extract(m.entity(c.id), m.decoder());
        if (c.error) {
            // An unexpected success becomes an empty string, which cannot match the prefixed
            // message, so the case fails without reading an error that is not there.
            EXPECT_EQ(s ? std::string() : s.error().message(),
                      std::string("Geometry processing error: ") + c.error);
            continue;
        }
        ASSERT_TRUE(s) << s.error().message();
        ASSERT_EQ(s->has_value(), c.segments.has_value());
        if (c.segments) {
            EXPECT_EQ((*s)->size(), *c.segments);
        }
    }
}

} // namespace
