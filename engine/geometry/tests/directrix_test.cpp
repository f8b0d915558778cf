// Directrix sampling, ranged and unranged, per curve kind: conics (angle), lines and polylines
// (native parameter), composites (member spans).
#include "profiles/directrix.hpp"

#include "curve_fixtures.hpp"

#include <cmath>
#include <numbers>
#include <string>

#include <gtest/gtest.h>

namespace {

namespace directrix = tessik::geometry::profiles::directrix;
using tessik::geometry::Vec3d;
using tessik::test::CurveModel;
using Q = tessik::geometry::tessellation::TessellationQuality;

constexpr double PI = std::numbers::pi;

const std::string RECORDS = R"(
#1=IFCCARTESIANPOINT((0.,0.,0.));
#2=IFCAXIS2PLACEMENT3D(#1,$,$);
#3=IFCCIRCLE(#2,1.);
#4=IFCCIRCLE(#2,$);
#5=IFCDIRECTION((1.,0.,0.));
#6=IFCVECTOR(#5,1.);
#7=IFCLINE(#1,#6);
#10=IFCCARTESIANPOINT((1.,0.,0.));
#11=IFCCARTESIANPOINT((2.,0.,0.));
#12=IFCCARTESIANPOINT((3.,0.,0.));
#13=IFCPOLYLINE((#1,#10));
#14=IFCPOLYLINE((#10,#11));
#15=IFCPOLYLINE((#11,#12));
#16=IFCPOLYLINE((#1,#10,#11,#12));
#20=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#13);
#21=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#14);
#22=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.F.,#15);
#23=IFCCOMPOSITECURVE((#20,#21,#22),.F.);
#30=IFCAXIS2PLACEMENT3D(#1,$,$);
#31=IFCCURVESEGMENT(.CONTINUOUS.,#30,IFCLENGTHMEASURE(0.),IFCLENGTHMEASURE(2.),#7);
#32=IFCCOMPOSITECURVE((#31),.F.);
#33=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#3);
#34=IFCCOMPOSITECURVE((#20,#33),.F.);
)";

struct Sampling {
    std::uint32_t budget = 7;
    Q quality = Q::Lowest;

    tessik::geometry::Result<std::vector<Vec3d>> operator()(CurveModel& m, std::uint32_t id,
                                                            std::optional<double> start,
                                                            std::optional<double> end) {
        return directrix::get_directrix_points(budget, quality, m.entity(id), m.decoder(),
                                               start.has_value(), end.has_value(),
                                               start.value_or(0.0), end.value_or(0.0), Q::Medium);
    }
};

TEST(Directrix, CircleRangesInDegrees) {
    CurveModel m(RECORDS, 1.0, PI / 180.0);
    Sampling run;
    auto full = run(m, 3, 0.0, 360.0);
    ASSERT_TRUE(full) << full.error().message();
    EXPECT_EQ(full->size(), 25u); // the closed circle at Medium
    EXPECT_EQ(full->front(), full->back());
    EXPECT_EQ(run.quality, Q::Medium);
    auto almost = run(m, 3, 0.0, 359.9999999);
    ASSERT_TRUE(almost);
    EXPECT_NE(almost->size(), 25u); // a sampled arc instead
    auto through_zero = run(m, 3, 270.0, 90.0);
    ASSERT_TRUE(through_zero);
    EXPECT_NEAR(through_zero->front().y, -1.0, 1e-12);
    EXPECT_NEAR(through_zero->back().y, 1.0, 1e-12);
    EXPECT_NEAR((*through_zero)[through_zero->size() / 2].x, 1.0, 1e-3); // through angle 0
    auto empty = run(m, 3, 90.0, 90.0);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    EXPECT_EQ(run(m, 4, 0.0, 90.0).error().message(),
              "Geometry processing error: Conic missing radius");
}

TEST(Directrix, LinesAndPolylinesByTheirOwnParameters) {
    CurveModel m(RECORDS);
    Sampling run;
    auto line = run(m, 7, 2.0, std::nullopt);
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, (std::vector<Vec3d>{{2, 0, 0}, {1, 0, 0}}));
    auto poly = run(m, 16, 0.5, 2.5);
    ASSERT_TRUE(poly);
    EXPECT_EQ(*poly, (std::vector<Vec3d>{{0.5, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2.5, 0, 0}}));
}

TEST(Directrix, CompositeCurves) {
    CurveModel m(RECORDS);
    Sampling run;
    // Without a range: the 3D composite join (first point of later members dropped), the
    // reversed third member included.
    auto whole = run(m, 23, std::nullopt, std::nullopt);
    ASSERT_TRUE(whole) << whole.error().message();
    EXPECT_EQ(*whole, (std::vector<Vec3d>{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 0, 0}}));
    EXPECT_EQ(run.budget, 100000u - 4u);
    // Each polyline edge spans 1: the second half of the first member, the whole second and the
    // first half of the reversed third; joins within 1e-6 merge.
    auto ranged = run(m, 23, 0.5, 2.5);
    ASSERT_TRUE(ranged) << ranged.error().message();
    EXPECT_EQ(*ranged,
              (std::vector<Vec3d>{{0.5, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {2.5, 0, 0}}));
    auto inverted = run(m, 23, 2.5, 0.5);
    ASSERT_TRUE(inverted);
    EXPECT_TRUE(inverted->empty());
    // A full circle has no span rule, so the range is ignored and both members come whole; the
    // circle starts on the polyline's end, so that point is merged.
    auto unknown = run(m, 34, 0.5, 1.0);
    ASSERT_TRUE(unknown) << unknown.error().message();
    EXPECT_EQ(unknown->size(), 2u + 25u - 1u);
    // IfcCurveSegment members have no ParentCurve reference at attribute 2.
    EXPECT_EQ(run(m, 32, 0.0, 1.0).error().message(),
              "Geometry processing error: Failed to resolve ParentCurve");
    auto unranged = run(m, 32, std::nullopt, std::nullopt);
    ASSERT_TRUE(unranged) << unranged.error().message();
    EXPECT_EQ(unranged->size(), 2u);
}

} // namespace
