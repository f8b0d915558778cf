// Curve sampling over decoded records: the 2D and 3D dispatchers with their depth limit and visit
// budget, composite, gradient, trimmed and indexed curves, and the 3D readers they route to.
#include "profiles/curves.hpp"

#include "curve_fixtures.hpp"
#include "tessik/geometry/resource/resource.hpp"
#include "triangulation/ear_clip.hpp"

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace curves = tessik::geometry::profiles::curves;
using tessik::geometry::Vec2d;
using tessik::geometry::Vec3d;
using tessik::test::CurveModel;
using Q = tessik::geometry::tessellation::TessellationQuality;

constexpr double PI = std::numbers::pi;
constexpr double DEG = PI / 180.0;

// Points, placements, polylines and composite members shared by most cases.
const std::string BASE = R"(
#1=IFCCARTESIANPOINT((0.,0.));
#2=IFCDIRECTION((1.,0.));
#3=IFCAXIS2PLACEMENT2D(#1,$);
#4=IFCCARTESIANPOINT((0.,0.,0.));
#5=IFCAXIS2PLACEMENT3D(#4,$,$);
#6=IFCDIRECTION((0.,1.));
#7=IFCAXIS2PLACEMENT2D(#1,#6);
#10=IFCCIRCLE(#3,2.);
#11=IFCCIRCLE(#3,$);
#12=IFCELLIPSE(#3,2.,1.);
#13=IFCCIRCLE(#5,1.);
#14=IFCCIRCLE(#5,-1.);
#20=IFCCARTESIANPOINT((0.,0.));
#21=IFCCARTESIANPOINT((1.,0.));
#22=IFCCARTESIANPOINT((1.,1.));
#23=IFCCARTESIANPOINT((2.,5.));
#30=IFCPOLYLINE((#20,#21));
#31=IFCPOLYLINE((#21,#22));
#33=IFCPOLYLINE((#22,#23));
#40=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#30);
#41=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#31);
#42=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.F.,#31);
#43=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#33);
#44=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.);
#45=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#999);
#50=IFCCOMPOSITECURVE((#40,#41),.F.);
#51=IFCCOMPOSITECURVE((#40,#42),.F.);
#52=IFCCOMPOSITECURVE((#40,#43),.F.);
#53=IFCCOMPOSITECURVE((#40),.F.);
#54=IFCCOMPOSITECURVE((#44),.F.);
#55=IFCCOMPOSITECURVE((#45),.F.);
#56=IFCCOMPOSITECURVE();
#60=IFCCURVESEGMENT(.CONTINUOUS.,#61,IFCLENGTHMEASURE(0.),IFCLENGTHMEASURE(10.),#62);
#61=IFCAXIS2PLACEMENT2D(#63,#64);
#63=IFCCARTESIANPOINT((5.,5.));
#64=IFCDIRECTION((0.,1.));
#62=IFCLINE(#65,#66);
#65=IFCCARTESIANPOINT((0.,0.));
#66=IFCVECTOR(#2,1.);
#67=IFCCOMPOSITECURVE((#60),.F.);
#68=IFCCURVESEGMENT(.CONTINUOUS.,#61,IFCLENGTHMEASURE(0.),IFCLENGTHMEASURE(4.),#69);
#69=IFCPOLYNOMIALCURVE(#3,(0.,1.),$,$);
#70=IFCGRADIENTCURVE((#40),.F.,#31,$);
#71=IFCGRADIENTCURVE((#40),.F.,$,$);
#72=IFCCOMPOSITECURVE((#68),.F.);
#80=IFCBSPLINECURVEWITHKNOTS(2,(#20,#21,#22),.UNSPECIFIED.,.F.,.F.,(3,3),(0.,1.),.UNSPECIFIED.);
#81=IFCSEGMENTEDREFERENCECURVE((#60),.F.,#67,$);
#82=IFCCOMPOSITECURVEONSURFACE((#40),.F.);
#83=IFCTRIMMEDCURVE(#80,(IFCPARAMETERVALUE(0.)),(IFCPARAMETERVALUE(1.)),.T.,.PARAMETER.);
#84=IFCLINE(#4,#85);
#85=IFCVECTOR(#86,5.);
#86=IFCDIRECTION((0.,0.,1.));
#87=IFCPOLYLINE(());
#88=IFCPOLYLINE();
#89=IFCTRIMMEDCURVE(#999,(),(),.T.,.PARAMETER.);
)";

struct Sampler {
    std::uint32_t budget = curves::CURVE_VISIT_BUDGET;
    Q quality = Q::Medium;

    tessik::geometry::Result<std::vector<Vec2d>> two(CurveModel& m, std::uint32_t id,
                                                     std::uint32_t depth = 0) {
        return curves::process_curve_with_depth(budget, quality, m.entity(id), m.decoder(), depth);
    }
    tessik::geometry::Result<std::vector<Vec3d>> three(CurveModel& m, std::uint32_t id,
                                                       std::uint32_t depth = 0) {
        return curves::get_curve_points_with_depth(budget, quality, m.entity(id), m.decoder(),
                                                   depth);
    }
};

std::string geometry_text(const std::string& message) {
    return "Geometry processing error: " + message;
}

template <class R>
std::string error_of(const R& r) {
    return r ? std::string("(no error)") : r.error().message();
}

// A chain of composite curves: curve k (id 1000 + 2k) holds one segment (1001 + 2k) whose parent
// is curve k + 1; the last segment's parent is the polyline #30, reached at depth `levels`.
std::string composite_chain(int levels) {
    std::string out;
    for (int k = 0; k < levels; ++k) {
        const int curve = 1000 + 2 * k, segment = curve + 1;
        const int parent = k + 1 < levels ? curve + 2 : 30;
        out += "#" + std::to_string(curve) + "=IFCCOMPOSITECURVE((#" + std::to_string(segment) +
               "),.F.);\n";
        out += "#" + std::to_string(segment) + "=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#" +
               std::to_string(parent) + ");\n";
    }
    return out;
}

TEST(CurveDispatch, NestingDepthFiftyIsSampledFiftyOneFails) {
    for (const int levels : {50, 51}) {
        CurveModel m(BASE + composite_chain(levels));
        Sampler s2, s3;
        auto two = s2.two(m, 1000);
        auto three = s3.three(m, 1000);
        if (levels == 50) {
            ASSERT_TRUE(two) << error_of(two);
            ASSERT_TRUE(three) << error_of(three);
            EXPECT_EQ(two->size(), 2u);
            EXPECT_EQ(three->size(), 2u);
            EXPECT_EQ(s2.budget, curves::CURVE_VISIT_BUDGET - 51);
        } else {
            const std::string text = geometry_text("Curve nesting depth 51 exceeds limit 50");
            EXPECT_EQ(error_of(two), text);
            EXPECT_EQ(error_of(three), text);
        }
    }
}

TEST(CurveDispatch, SelfReferencingCompositeRefusesOnDepth) {
    // A composite whose segment names the composite itself, and a two-curve cycle through a
    // trimmed curve whose basis is the composite holding it.
    CurveModel m(BASE + R"(
#90=IFCCOMPOSITECURVE((#91),.F.);
#91=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#90);
#92=IFCCOMPOSITECURVE((#93),.F.);
#93=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#94);
#94=IFCTRIMMEDCURVE(#92,(IFCPARAMETERVALUE(0.)),(IFCPARAMETERVALUE(1.)),.T.,.PARAMETER.);
#95=IFCGRADIENTCURVE((#40),.F.,#95,$);
)");
    const std::string text = geometry_text("Curve nesting depth 51 exceeds limit 50");
    for (const std::uint32_t id : {90u, 92u, 94u}) {
        SCOPED_TRACE(id);
        Sampler s2, s3;
        EXPECT_EQ(error_of(s2.two(m, id)), text);
        EXPECT_EQ(error_of(s3.three(m, id)), text);
        // Each refusal took at most one visit per level.
        EXPECT_GE(s2.budget, curves::CURVE_VISIT_BUDGET - 51);
    }
    Sampler s3;
    EXPECT_EQ(error_of(s3.three(m, 95)), text);
}

TEST(CurveDispatch, WideShallowGraphRefusesOnTheVisitBudget) {
    // Six levels of composites, each naming the next level's segment ten times: a million visits
    // at depth six, so the budget trips long before the depth limit.
    std::string data = BASE;
    for (int k = 0; k < 6; ++k) {
        const int curve = 2000 + 2 * k, segment = curve + 1;
        const int parent = k + 1 < 6 ? curve + 2 : 30;
        std::string members;
        for (int i = 0; i < 10; ++i) members += (i ? ",#" : "#") + std::to_string(segment);
        data += "#" + std::to_string(curve) + "=IFCCOMPOSITECURVE((" + members + "),.F.);\n";
        data += "#" + std::to_string(segment) + "=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#" +
                std::to_string(parent) + ");\n";
    }
    CurveModel m(data);
    const std::string text = geometry_text("Curve traversal exceeded 100000 nested curves");
    Sampler s2, s3;
    EXPECT_EQ(error_of(s2.two(m, 2000)), text);
    EXPECT_EQ(s2.budget, 0u);
    EXPECT_EQ(error_of(s3.three(m, 2000)), text);
    EXPECT_EQ(s3.budget, 0u);
    // Once spent, the budget refuses every further curve until the caller resets it.
    EXPECT_EQ(error_of(s2.two(m, 30)), text);
}

TEST(CurveDispatch, BudgetOfOneAllowsOneVisit) {
    CurveModel m(BASE);
    const std::string text = geometry_text("Curve traversal exceeded 100000 nested curves");
    {
        Sampler s{1};
        auto p = s.two(m, 30);
        ASSERT_TRUE(p) << error_of(p);
        EXPECT_EQ(p->size(), 2u);
        EXPECT_EQ(s.budget, 0u);
    }
    {
        Sampler s{1};
        EXPECT_EQ(error_of(s.two(m, 53)), text);
    }
    {
        // The 3D dispatch hands an ellipse to the 2D one: a second visit.
        Sampler s{1};
        EXPECT_EQ(error_of(s.three(m, 12)), text);
        Sampler t{2};
        auto p = t.three(m, 12);
        ASSERT_TRUE(p) << error_of(p);
        EXPECT_EQ(p->size(), 36u);
        EXPECT_EQ(p->front(), (Vec3d{2.0, 0.0, 0.0}));
    }
}

TEST(CurveDispatch, FullCirclesByQuality) {
    CurveModel m(BASE);
    struct Case {
        std::uint32_t id;
        Q quality;
        std::size_t two, three;
    };
    const Case cases[] = {
        {10, Q::Lowest, 8, 7},    {10, Q::Low, 16, 13},     {10, Q::Medium, 36, 25},
        {10, Q::High, 36, 49},    {10, Q::Highest, 36, 97}, {13, Q::Lowest, 8, 7},
        {13, Q::Highest, 36, 97},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " quality " + std::to_string(int(c.quality)));
        Sampler s;
        s.quality = c.quality;
        auto two = s.two(m, c.id);
        auto three = s.three(m, c.id);
        ASSERT_TRUE(two) << error_of(two);
        ASSERT_TRUE(three) << error_of(three);
        EXPECT_EQ(two->size(), c.two);
        EXPECT_EQ(three->size(), c.three);
        EXPECT_EQ(three->back(), three->front()); // closed in 3D only
        EXPECT_NE(two->back(), two->front());
    }
    Sampler s;
    auto two = s.two(m, 10);
    ASSERT_TRUE(two);
    EXPECT_EQ(two->front(), (Vec2d{2.0, 0.0}));
    // A negative radius is used as read in 3D: the points are mirrored through the centre.
    auto mirrored = s.three(m, 14);
    ASSERT_TRUE(mirrored);
    EXPECT_EQ(mirrored->front(), (Vec3d{-1.0, 0.0, 0.0}));
}

TEST(CurveDispatch, CircleWithoutRadiusIsRefusedInBothDimensions) {
    CurveModel m(BASE);
    Sampler s;
    const std::string text = geometry_text("Circle missing Radius");
    EXPECT_EQ(error_of(s.two(m, 11)), text);
    EXPECT_EQ(error_of(s.three(m, 11)), text);
}

TEST(CurveDispatch, CompositeMembersJoinAndReverse) {
    CurveModel m(BASE);
    Sampler s;
    auto meeting = s.two(m, 50);
    ASSERT_TRUE(meeting) << error_of(meeting);
    EXPECT_EQ(*meeting, (std::vector<Vec2d>{{0, 0}, {1, 0}, {1, 1}}));
    auto reversed = s.two(m, 51);
    ASSERT_TRUE(reversed) << error_of(reversed);
    EXPECT_EQ(*reversed, (std::vector<Vec2d>{{0, 0}, {1, 0}, {1, 1}, {1, 0}}));
    // In 3D every member after the first loses its first point, even across a gap.
    auto gap = s.three(m, 52);
    ASSERT_TRUE(gap) << error_of(gap);
    EXPECT_EQ(*gap, (std::vector<Vec3d>{{0, 0, 0}, {1, 0, 0}, {2, 5, 0}}));
    auto gap2 = s.two(m, 52);
    ASSERT_TRUE(gap2);
    EXPECT_EQ(*gap2, (std::vector<Vec2d>{{0, 0}, {1, 0}, {1, 1}, {2, 5}}));
}

TEST(CurveDispatch, CurveSegmentMembers) {
    CurveModel m(BASE);
    Sampler s;
    auto two = s.two(m, 67);
    ASSERT_TRUE(two) << error_of(two);
    EXPECT_TRUE(two->empty());
    auto three = s.three(m, 67);
    ASSERT_TRUE(three) << error_of(three);
    ASSERT_EQ(three->size(), 2u);
    EXPECT_EQ((*three)[0], (Vec3d{5, 5, 0}));
    EXPECT_NEAR((*three)[1].x, 5.0, 1e-12);
    EXPECT_NEAR((*three)[1].y, 15.0, 1e-12);
    // A parent that cannot be sampled: placed by its location, then its end along the x axis.
    auto placed = s.three(m, 72);
    ASSERT_TRUE(placed) << error_of(placed);
    ASSERT_EQ(placed->size(), 2u);
    EXPECT_EQ((*placed)[0], (Vec3d{5, 5, 0}));
    EXPECT_NEAR((*placed)[1].x, 5.0, 1e-12);
    EXPECT_NEAR((*placed)[1].y, 9.0, 1e-12);
}

TEST(CurveDispatch, GradientCurveIsDrawnAsItsBaseCurve) {
    CurveModel m(BASE);
    Sampler s;
    auto base = s.three(m, 70);
    ASSERT_TRUE(base) << error_of(base);
    EXPECT_EQ(*base, (std::vector<Vec3d>{{1, 0, 0}, {1, 1, 0}}));
    auto own = s.three(m, 71);
    ASSERT_TRUE(own) << error_of(own);
    EXPECT_EQ(*own, (std::vector<Vec3d>{{0, 0, 0}, {1, 0, 0}}));
}

TEST(CurveDispatch, UnsupportedTypesAndStructuralFaults) {
    CurveModel m(BASE);
    struct Case {
        std::uint32_t id;
        const char* two;
        const char* three;
    };
    const Case cases[] = {
        {80, "Unsupported curve type: IfcBSplineCurveWithKnots",
         "Unsupported curve type: IfcBSplineCurveWithKnots"},
        {81, "Unsupported curve type: IfcSegmentedReferenceCurve",
         "Unsupported curve type: IfcSegmentedReferenceCurve"},
        {82, "Unsupported curve type: IfcCompositeCurveOnSurface",
         "Unsupported curve type: IfcCompositeCurveOnSurface"},
        // A trimmed B-spline is sampled untrimmed, and refused by name.
        {83, "Unsupported curve type: IfcBSplineCurveWithKnots",
         "Unsupported curve type: IfcBSplineCurveWithKnots"},
        {54, "CompositeCurveSegment missing ParentCurve",
         "CompositeCurveSegment missing ParentCurve"},
        {55, "Failed to resolve ParentCurve", "Failed to resolve ParentCurve"},
        {56, "CompositeCurve missing Segments", "CompositeCurve missing Segments"},
        {88, "Polyline missing Points", "Polyline missing Points"},
        {89, "Failed to resolve BasisCurve", "Failed to resolve BasisCurve"},
        {3, "Unsupported curve type: IfcAxis2Placement2D",
         "Unsupported curve type: IfcAxis2Placement2D"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        Sampler s;
        EXPECT_EQ(error_of(s.two(m, c.id)), geometry_text(c.two));
        EXPECT_EQ(error_of(s.three(m, c.id)), geometry_text(c.three));
    }
    Sampler s;
    auto empty = s.two(m, 87);
    ASSERT_TRUE(empty) << error_of(empty);
    EXPECT_TRUE(empty->empty());
}

TEST(CurveDispatch, LinesFromParameterZeroToOne) {
    CurveModel m(BASE);
    Sampler s;
    auto three = s.three(m, 84);
    ASSERT_TRUE(three) << error_of(three);
    EXPECT_EQ(*three, (std::vector<Vec3d>{{0, 0, 0}, {0, 0, 5}}));
    auto two = s.two(m, 62);
    ASSERT_TRUE(two) << error_of(two);
    EXPECT_EQ(*two, (std::vector<Vec2d>{{0, 0}, {1, 0}}));
    auto shifted = curves::get_line_points_3d(m.entity(84), m.decoder(), 2.0, 1.0);
    ASSERT_TRUE(shifted);
    EXPECT_EQ(*shifted, (std::vector<Vec3d>{{0, 0, 10}, {0, 0, 5}}));
}

TEST(CurveDispatch, PlacementOfConicsIn2D) {
    CurveModel m(BASE);
    auto identity = curves::get_placement_2d({}, m.decoder());
    ASSERT_TRUE(identity);
    EXPECT_EQ(*identity, tessik::geometry::profiles::curves_2d::Placement2D{});
    const auto rotated = m.entity(7);
    std::vector<tessik::core::AttributeValue> attrs{tessik::core::AttributeValue::EntityRef{7}};
    auto p = curves::get_placement_2d(attrs, m.decoder());
    ASSERT_TRUE(p);
    EXPECT_DOUBLE_EQ(p->rotation, PI / 2);
    EXPECT_EQ(p->y_sign, 1.0);
}

// ---- trimmed conics

std::string trimmed_circles(double radius) {
    const std::string r = std::to_string(radius);
    return R"(
#300=IFCCIRCLE(#3,)" +
           r + R"();
#301=IFCTRIMMEDCURVE(#300,(IFCPARAMETERVALUE(0.)),(IFCPARAMETERVALUE(90.)),.T.,.PARAMETER.);
#302=IFCTRIMMEDCURVE(#300,(IFCPARAMETERVALUE(30.)),(IFCPARAMETERVALUE(30.)),.T.,.PARAMETER.);
#303=IFCTRIMMEDCURVE(#300,(IFCPARAMETERVALUE(30.)),(),.T.,.PARAMETER.);
#304=IFCCIRCLE(#5,)" +
           r + R"();
#305=IFCTRIMMEDCURVE(#304,(IFCPARAMETERVALUE(0.)),(IFCPARAMETERVALUE(90.)),.T.,.PARAMETER.);
#306=IFCELLIPSE(#5,2.,1.);
#307=IFCTRIMMEDCURVE(#306,(),(),.T.,.PARAMETER.);
#308=IFCTRIMMEDCURVE(#306,(),(),.F.,.PARAMETER.);
#309=IFCCARTESIANPOINT((0.,1.,0.));
#310=IFCTRIMMEDCURVE(#306,(#309),(),.T.,.CARTESIAN.);
#311=IFCTRIMMEDCURVE(#300,(IFCPARAMETERVALUE(90.),#312),(),.T.,.CARTESIAN.);
#312=IFCCARTESIANPOINT((-1.,0.));
#313=IFCTRIMMEDCURVE(#300,(IFCPARAMETERVALUE(90.),#312),(),.T.,.PARAMETER.);
)";
}

TEST(CurveDispatch, TrimmedCircleCountsByChordHeight) {
    struct Case {
        double radius;
        Q quality;
        std::size_t points;
    };
    // A model in metres and degrees, a quarter turn.
    const Case cases[] = {
        {0.1, Q::Medium, 9},     {1.0, Q::Medium, 26}, {10.0, Q::Medium, 80},
        {100.0, Q::Medium, 129}, {1.0, Q::Low, 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.radius);
        CurveModel m(BASE + trimmed_circles(c.radius), 1.0, DEG);
        Sampler s;
        s.quality = c.quality;
        auto two = s.two(m, 301);
        ASSERT_TRUE(two) << error_of(two);
        EXPECT_EQ(two->size(), c.points);
        EXPECT_NEAR(two->front().x, c.radius, 1e-12);
        EXPECT_NEAR(two->back().y, c.radius, 1e-9 * c.radius);
        auto three = s.three(m, 305);
        ASSERT_TRUE(three) << error_of(three);
        EXPECT_EQ(three->size(), c.points);
    }
}

TEST(CurveDispatch, TrimmedCircleEdges) {
    CurveModel m(BASE + trimmed_circles(1.0), 1.0, DEG);
    Sampler s;
    auto equal = s.two(m, 302);
    ASSERT_TRUE(equal) << error_of(equal);
    ASSERT_EQ(equal->size(), 3u);
    EXPECT_EQ((*equal)[0], (*equal)[2]);
    auto open_end = s.two(m, 303);
    ASSERT_TRUE(open_end) << error_of(open_end);
    EXPECT_NEAR(std::atan2(open_end->front().y, open_end->front().x), 30 * DEG, 1e-12);
    EXPECT_NEAR(open_end->back().x, 1.0, 1e-12);
    EXPECT_NEAR(open_end->back().y, 0.0, 1e-12);
    // A parameter wins over a point unless the master representation is Cartesian.
    auto by_point = s.two(m, 311);
    ASSERT_TRUE(by_point);
    EXPECT_NEAR(by_point->front().x, -1.0, 1e-12);
    auto by_parameter = s.two(m, 313);
    ASSERT_TRUE(by_parameter);
    EXPECT_NEAR(by_parameter->front().y, 1.0, 1e-12);
}

TEST(CurveDispatch, TrimmedEllipseIn3D) {
    CurveModel m(BASE + trimmed_circles(1.0), 1.0, DEG);
    Sampler s;
    auto whole = s.three(m, 307);
    ASSERT_TRUE(whole) << error_of(whole);
    EXPECT_EQ(whole->size(), 129u); // chord-height count 141 clamped to 128
    auto opposed = s.three(m, 308);
    ASSERT_TRUE(opposed) << error_of(opposed);
    ASSERT_EQ(opposed->size(), 3u);
    EXPECT_EQ((*opposed)[0], (Vec3d{2, 0, 0}));
    EXPECT_EQ((*opposed)[2], (Vec3d{2, 0, 0}));
    auto minor = s.three(m, 310);
    ASSERT_TRUE(minor) << error_of(minor);
    EXPECT_NEAR(minor->front().x, 0.0, 1e-12);
    EXPECT_NEAR(minor->front().y, 1.0, 1e-12);
}

// ---- indexed poly-curves

const std::string INDEXED = R"(
#400=IFCCARTESIANPOINTLIST2D(((0.,0.),(1.,0.),(1.,0.),(1.,1.)),$);
#401=IFCINDEXEDPOLYCURVE(#400,$,.F.);
#402=IFCCARTESIANPOINTLIST2D(((0.,0.),(1.,0.),(1.,1.)),$);
#403=IFCINDEXEDPOLYCURVE(#402,(IFCLINEINDEX((1,2,2,3))),.F.);
#404=IFCINDEXEDPOLYCURVE(#402,(),.F.);
#405=IFCCARTESIANPOINTLIST2D(((1.,0.),(0.,1.),(-1.,0.)),$);
#406=IFCINDEXEDPOLYCURVE(#405,(IFCARCINDEX((1,2,3))),.F.);
#407=IFCINDEXEDPOLYCURVE(#402,(IFCLINEINDEX((0,1,2.5,-1,2,4))),.F.);
#408=IFCCARTESIANPOINTLIST3D(((0.,0.,0.),(1.,0.)),$);
#409=IFCINDEXEDPOLYCURVE(#408,$,.F.);
#410=IFCINDEXEDPOLYCURVE(#402,IFCLINEINDEX((1,2)),.F.);
#411=IFCINDEXEDPOLYCURVE(#999,$,.F.);
#412=IFCCARTESIANPOINTLIST2D(((1.E39,0.)),$);
#413=IFCINDEXEDPOLYCURVE(#412,$,.F.);
#414=IFCINDEXEDPOLYCURVE(#2,$,.F.);
#415=IFCCARTESIANPOINTLIST2D(((0.,0.),(1.),(2.,2.)),$);
#416=IFCINDEXEDPOLYCURVE(#415,$,.F.);
#417=IFCCARTESIANPOINTLIST2D($,$);
#418=IFCINDEXEDPOLYCURVE(#417,$,.F.);
)";

TEST(CurveDispatch, IndexedPolyCurves) {
    CurveModel m(BASE + INDEXED);
    Sampler s;
    struct Case {
        std::uint32_t id;
        std::size_t two, three;
    };
    const Case cases[] = {{401, 4, 4}, {403, 3, 3}, {404, 0, 0}, {406, 17, 17}, {407, 2, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        auto two = s.two(m, c.id);
        auto three = s.three(m, c.id);
        ASSERT_TRUE(two) << error_of(two);
        ASSERT_TRUE(three) << error_of(three);
        EXPECT_EQ(two->size(), c.two);
        EXPECT_EQ(three->size(), c.three);
    }
    s.quality = Q::High;
    auto high2 = s.two(m, 406);
    auto high3 = s.three(m, 406);
    ASSERT_TRUE(high2 && high3);
    EXPECT_EQ(high2->size(), 17u);
    EXPECT_EQ(high3->size(), 33u);
    // A malformed row is skipped in 2D; the 3D form insists on the list's row width.
    auto skipped = s.two(m, 416);
    ASSERT_TRUE(skipped);
    EXPECT_EQ(*skipped, (std::vector<Vec2d>{{0, 0}, {2, 2}}));
}

TEST(CurveDispatch, IndexedPolyCurveFaults) {
    CurveModel m(BASE + INDEXED);
    struct Case {
        std::uint32_t id;
        const char* two;
        const char* three;
    };
    const Case cases[] = {
        {409, nullptr, "Invalid CartesianPointList row dimensions"},
        {410, "Expected segments list", "Expected segments list"},
        {411, "Failed to resolve Points list", "Failed to resolve Points list"},
        {413, "curve coordinate is non-finite or beyond f32 range",
         "curve coordinate is non-finite or beyond f32 range"},
        {418, "Expected coordinate list", "CartesianPointList missing CoordList"},
        // The 2D form does not test the list's type; rows that are not lists are skipped.
        {414, nullptr, "Expected CartesianPointList2D or CartesianPointList3D"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        Sampler s;
        if (c.two)
            EXPECT_EQ(error_of(s.two(m, c.id)), geometry_text(c.two));
        else
            EXPECT_TRUE(s.two(m, c.id));
        EXPECT_EQ(error_of(s.three(m, c.id)), geometry_text(c.three));
    }
}

TEST(CurveDispatch, PolylineTrimmedByParameter) {
    CurveModel m(BASE + R"(
#500=IFCCARTESIANPOINT((0.,0.,0.));
#501=IFCCARTESIANPOINT((1.,0.,0.));
#502=IFCCARTESIANPOINT((2.,0.,0.));
#503=IFCCARTESIANPOINT((3.,0.,0.));
#504=IFCCARTESIANPOINT((4.,0.,0.));
#505=IFCPOLYLINE((#500,#501,#502,#503,#504));
)");
    auto part = curves::get_polyline_points_trimmed(m.entity(505), m.decoder(), 1.0, 3.0);
    ASSERT_TRUE(part);
    EXPECT_EQ(*part, (std::vector<Vec3d>{{1, 0, 0}, {2, 0, 0}, {3, 0, 0}}));
    auto inverted = curves::get_polyline_points_trimmed(m.entity(505), m.decoder(), 3.0, 1.0);
    ASSERT_TRUE(inverted);
    EXPECT_TRUE(inverted->empty());
    auto whole = curves::get_polyline_points_trimmed(m.entity(505), m.decoder(), -2.0, 10.0);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->size(), 5u);
}

} // namespace

namespace {

// A polyline's points are read one record at a time as its list names them: the coordinates are
// those of each record decoded whole, repeats included, and a reference to a record that is no
// point, or to none, refuses the polyline with that record's own error.
TEST(CurveDispatch, PolylinePointsAreTheRecordsDecodedOneByOne) {
    std::string long_list;
    std::vector<std::uint32_t> long_ids;
    for (std::uint32_t k = 0; k < 3000; ++k) {
        long_ids.push_back(1 + k % 3);
        long_list += (k ? ",#" : "#") + std::to_string(long_ids.back());
    }
    CurveModel m("#1=IFCCARTESIANPOINT((0.,0.));\n"
                 "#2=IFCCARTESIANPOINT((1.5,-2.25,3.));\n"
                 "#3=IFCCARTESIANPOINT( ( 4.E0 , 5. ) );\n"
                 "#4=IFCDIRECTION((1.,0.));\n"
                 "#10=IFCPOLYLINE((#1,#2,#3,#2,#1,#3));\n"
                 "#11=IFCPOLYLINE((" +
                 long_list +
                 "));\n"
                 "#12=IFCPOLYLINE((#1,#4,#2));\n"
                 "#13=IFCPOLYLINE((#1,#999));\n");
    const auto decoded = [&](std::uint32_t id) {
        auto p = m.decoder().point3_decoded(m.entity(id));
        EXPECT_TRUE(p.has_value()) << "#" << id;
        return p ? Vec3d{(*p)[0], (*p)[1], (*p)[2]} : Vec3d{};
    };
    struct Case {
        std::uint32_t polyline;
        std::vector<std::uint32_t> points;
    };
    for (const Case& c : {Case{10, {1, 2, 3, 2, 1, 3}}, Case{11, long_ids}}) {
        SCOPED_TRACE(c.polyline);
        std::vector<Vec3d> expected;
        for (const std::uint32_t id : c.points) expected.push_back(decoded(id));
        const auto points = Sampler{}.three(m, c.polyline);
        ASSERT_TRUE(points) << error_of(points);
        EXPECT_EQ(*points, expected);
    }

    const auto not_a_point = m.decoder().point3_decoded(m.entity(4));
    ASSERT_FALSE(not_a_point);
    EXPECT_NE(error_of(Sampler{}.three(m, 12)).find(not_a_point.error().message()),
              std::string::npos);
    EXPECT_NE(error_of(Sampler{}.three(m, 13)).find("#999"), std::string::npos);
}

// A profile polyline of many references over few points winds over itself, and every later stage
// (its points, the simplifier, the triangulation) takes a slot per reference: the triangulation's
// budget is charged before its points are read, so that an account that cannot afford it refuses
// it with the budget's reason. Polylines of many distinct points, short ones and curves read in
// 3D are not charged so.
TEST(CurveDispatch, ProfilePolylinesWoundOverFewPointsAreChargedFirst) {
    namespace resource = tessik::geometry::resource;
    using tessik::core::Dimension;
    constexpr std::uint32_t REFS = 1u << 16;
    constexpr std::uint32_t DISTINCT = 20000;
    std::string data;
    for (std::uint32_t k = 0; k < DISTINCT; ++k)
        data += "#" + std::to_string(1 + k) + "=IFCCARTESIANPOINT((" + std::to_string(k % 97) +
                "." + "," + std::to_string(k / 97) + ".));\n";
    const auto polyline = [&](std::uint32_t id, std::uint32_t refs, std::uint32_t points) {
        data += "#" + std::to_string(id) + "=IFCPOLYLINE((";
        for (std::uint32_t k = 0; k < refs; ++k)
            data += (k ? ",#" : "#") + std::to_string(1 + k % points);
        data += "));\n";
    };
    polyline(100000, REFS, 4);
    polyline(100001, REFS, DISTINCT);
    polyline(100002, 1000, 4);
    CurveModel m(data);
    const std::uint64_t budget = tessik::geometry::triangulation::ear_clip::work_budget(REFS);
    const auto limited = [&] {
        return resource::ExecutionAccount::create(
            resource::Limits().with(Dimension::Work, budget - 1));
    };

    const auto wound = limited();
    const auto refused = wound.source_scope([&] { return Sampler{}.two(m, 100000); });
    ASSERT_FALSE(refused.has_value());
    const auto stop = wound.usage().stop;
    ASSERT_TRUE(stop.has_value());
    EXPECT_EQ(refused.error().message(), stop->message());
    ASSERT_NE(stop->refused_failure(), nullptr);
    EXPECT_EQ(stop->refused_failure()->dimension, Dimension::Work);
    EXPECT_EQ(stop->refused_failure()->requested, budget);
    EXPECT_EQ(wound.used(Dimension::Work), 0u);

    struct Case {
        const char* what;
        std::uint32_t id;
        bool in_3d;
        std::size_t points;
    };
    for (const Case& c : {Case{"many distinct points", 100001, false, REFS},
                          Case{"a short polyline", 100002, false, 1000},
                          Case{"read in 3D", 100000, true, REFS}}) {
        const auto account = limited();
        const auto read = account.source_scope([&] {
            if (c.in_3d) {
                auto p = Sampler{}.three(m, c.id);
                return p ? p->size() : std::size_t{0};
            }
            auto p = Sampler{}.two(m, c.id);
            return p ? p->size() : std::size_t{0};
        });
        EXPECT_EQ(read, c.points) << c.what;
        EXPECT_FALSE(account.usage().stop.has_value()) << c.what;
    }

    // An account that affords the budget is charged it and reads the points.
    const auto unlimited = resource::ExecutionAccount::create(resource::Limits::unlimited());
    const auto read = unlimited.source_scope([&] { return Sampler{}.two(m, 100000); });
    ASSERT_TRUE(read.has_value()) << error_of(read);
    EXPECT_EQ(read->size(), REFS);
    EXPECT_GE(unlimited.used(Dimension::Work), budget);
}

} // namespace
