// Circle and ellipse arcs between edge vertices, conic frames, and whole-curve polylines.
#include "advanced_face/conics.hpp"
#include "advanced_face/polyline.hpp"

#include <gtest/gtest.h>

#include "curve_fixtures.hpp"

#include <cmath>
#include <numbers>
#include <string>

namespace {

namespace cn = tessik::geometry::advanced_face::conics;
namespace pl = tessik::geometry::advanced_face::polyline;
namespace core = tessik::core;
using tessik::geometry::Vec3d;
using Q = tessik::geometry::tessellation::TessellationQuality;

// #1 the origin frame, #2 a frame at (1, 2, 3) whose X axis is world Y.
const std::string FRAMES = "#10=IFCCARTESIANPOINT((0.,0.,0.));\n"
                           "#11=IFCDIRECTION((0.,0.,1.));\n#12=IFCDIRECTION((1.,0.,0.));\n"
                           "#1=IFCAXIS2PLACEMENT3D(#10,#11,#12);\n"
                           "#13=IFCCARTESIANPOINT((1.,2.,3.));\n#14=IFCDIRECTION((0.,1.,0.));\n"
                           "#2=IFCAXIS2PLACEMENT3D(#13,#11,#14);\n";

double radius_about(Vec3d p, Vec3d o) {
    return std::hypot(p.x - o.x, p.y - o.y);
}

TEST(AdvancedFaceConics, FrameComesFromThePlacementMatrix) {
    tessik::test::CurveModel m(FRAMES + "#3=IFCAXIS2PLACEMENT3D(#99,$,$);\n");
    const auto f = cn::read_axis2_placement_frame(m.entity(2), m.decoder());
    ASSERT_TRUE(f);
    EXPECT_EQ(*f, (cn::ConicFrame{{1, 2, 3}, {0, 0, 1}, {0, 1, 0}}));
    // A Location that does not read gives no frame.
    EXPECT_FALSE(cn::read_axis2_placement_frame(m.entity(3), m.decoder()));
}

TEST(AdvancedFaceConics, CircleArcSegmentCountsFollowSweepAndQuality) {
    tessik::test::CurveModel m(FRAMES + "#20=IFCCIRCLE(#1,2.);\n");
    const auto circle = m.entity(20);
    const Vec3d s{2, 0, 0}, quarter{0, 2, 0};
    struct Case {
        const char* name;
        Vec3d end;
        bool forward;
        Q quality;
        std::size_t points; // S and the interior points; E is the caller's
    };
    const Case cases[] = {
        {"quarter at Medium: ceil(7.5) segments", quarter, true, Q::Medium, 8},
        {"backward quarter sweeps three quarters: ceil(22.5)", quarter, false, Q::Medium, 23},
        {"full circle at Medium", s, true, Q::Medium, 30},
        {"full circle at Lowest", s, true, Q::Lowest, 8},
        {"full circle at Highest", s, false, Q::Highest, 120},
        {"vertices within max(r, 1) 1e-6 close the circle", {2, 1e-6, 0}, true, Q::Medium, 30},
    };
    for (const Case& c : cases) {
        auto arc =
            cn::sample_circle_edge_curve(circle, s, c.end, c.forward, m.decoder(), c.quality);
        ASSERT_TRUE(arc) << c.name;
        ASSERT_EQ(arc->size(), c.points) << c.name;
        EXPECT_EQ(arc->front(), s) << c.name;
        for (const Vec3d& p : *arc) EXPECT_NEAR(radius_about(p, {}), 2.0, 1e-12) << c.name;
        // Counter-clockwise about Z forward, clockwise backward.
        EXPECT_EQ((*arc)[1].y > 0, c.forward) << c.name;
    }
    // The quarter's interior points sit at equal steps of pi/16.
    auto arc = cn::sample_circle_edge_curve(circle, s, quarter, true, m.decoder(), Q::Medium);
    ASSERT_TRUE(arc);
    EXPECT_NEAR(std::atan2((*arc)[7].y, (*arc)[7].x), 7 * std::numbers::pi / 16, 1e-12);
}

TEST(AdvancedFaceConics, ArcsFollowTheConicFrame) {
    tessik::test::CurveModel m(FRAMES + "#20=IFCCIRCLE(#2,1.);\n#21=IFCELLIPSE(#1,2.,1.);\n");
    // About (1, 2, 3) with X along world Y: from +X (1, 3, 3) a quarter turn reaches (0, 2, 3).
    auto arc = cn::sample_circle_edge_curve(m.entity(20), {1, 3, 3}, {0, 2, 3}, true, m.decoder(),
                                            Q::Medium);
    ASSERT_TRUE(arc);
    ASSERT_EQ(arc->size(), 8u);
    for (const Vec3d& p : *arc) {
        EXPECT_NEAR(radius_about(p, {1, 2, 3}), 1.0, 1e-12);
        EXPECT_EQ(p.z, 3.0);
        EXPECT_LE(p.x, 1.0 + 1e-12); // the quarter between +X (world +y) and +Y (world -x)
    }
    // The ellipse is swept by eccentric angle: a quarter from (2, 0) to (0, 1) has 8 segments.
    auto e = cn::sample_ellipse_edge_curve(m.entity(21), {2, 0, 0}, {0, 1, 0}, true, m.decoder(),
                                           Q::Medium);
    ASSERT_TRUE(e);
    ASSERT_EQ(e->size(), 8u);
    for (const Vec3d& p : *e) EXPECT_NEAR(p.x * p.x / 4 + p.y * p.y, 1.0, 1e-12);
    EXPECT_NEAR((*e)[4].x, 2 * std::cos(std::numbers::pi / 4), 1e-12);
}

TEST(AdvancedFaceConics, UndrawableConicsGiveTheStartOrNothing) {
    tessik::test::CurveModel m(FRAMES + "#20=IFCCIRCLE(#1,0.);\n#21=IFCCIRCLE(#1,-1.);\n"
                                        "#22=IFCCIRCLE(#1,'r');\n#23=IFCCIRCLE($,1.);\n"
                                        "#24=IFCCIRCLE(#1);\n#25=IFCELLIPSE(#1,2.,0.);\n"
                                        "#26=IFCELLIPSE(#1,2.);\n#27=IFCCIRCLE(#98,1.);\n"
                                        "#28=IFCELLIPSE(#98,2.,1.);\n"
                                        "#29=IFCCIRCLE(IFCPOSITIVELENGTHMEASURE(1.),1.);\n");
    const Vec3d s{1, 0, 0}, e{0, 1, 0};
    struct Case {
        std::uint32_t id;
        bool none;
    };
    for (const Case c :
         {Case{20, false}, Case{21, false}, Case{22, false}, Case{23, false}, Case{24, false},
          Case{25, false}, Case{26, false}, Case{27, true}, Case{28, true}, Case{29, false}}) {
        const auto curve = m.entity(c.id);
        const bool ellipse = curve.ifc_type == core::IfcType(core::IfcType::IfcEllipse);
        auto arc = ellipse
                       ? cn::sample_ellipse_edge_curve(curve, s, e, true, m.decoder(), Q::Medium)
                       : cn::sample_circle_edge_curve(curve, s, e, true, m.decoder(), Q::Medium);
        if (c.none) {
            EXPECT_FALSE(arc) << "#" << c.id;
            continue;
        }
        ASSERT_TRUE(arc) << "#" << c.id;
        EXPECT_EQ(*arc, std::vector<Vec3d>{s}) << "#" << c.id;
    }
}

// Records of the whole-curve sampler's cases; curves from #30 on.
const std::string WHOLE =
    FRAMES + "#20=IFCCARTESIANPOINT((1.,1.,0.));\n#21=IFCDIRECTION((0.,3.,4.));\n"
             "#22=IFCVECTOR(#21,10.);\n#23=IFCVECTOR(#21,$);\n#24=IFCDIRECTION((0.,0.,0.));\n"
             "#25=IFCVECTOR(#24,1.);\n#26=IFCCARTESIANPOINT((3.,0.,0.));\n"
             "#27=IFCCARTESIANPOINT((0.,3.,0.));\n"
             "#30=IFCLINE(#20,#22);\n#31=IFCLINE(#20,#23);\n#32=IFCLINE(#20,#21);\n"
             "#33=IFCLINE(#20,#25);\n#34=IFCLINE(#20,$);\n"
             "#40=IFCCIRCLE(#1,3.);\n#41=IFCCIRCLE(#1,0.);\n#42=IFCCIRCLE($,3.);\n"
             "#43=IFCCIRCLE(#97,3.);\n#44=IFCELLIPSE(#1,3.,1.);\n"
             "#50=IFCPOLYLINE((#20,#26,#27));\n#51=IFCPOLYLINE(#20);\n#52=IFCPOLYLINE((#20,#96));\n"
             "#60=IFCTRIMMEDCURVE(#30,(#26),(#27),.T.,.CARTESIAN.);\n"
             "#61=IFCTRIMMEDCURVE(#30,(#26),(#27),.F.,.CARTESIAN.);\n"
             "#62=IFCTRIMMEDCURVE(#40,(#26,IFCPARAMETERVALUE(0.)),(#27),.T.,.CARTESIAN.);\n"
             "#63=IFCTRIMMEDCURVE(#44,(#26),(#27),.T.,.CARTESIAN.);\n"
             "#64=IFCTRIMMEDCURVE(#64,(#26),(#27),.T.,.CARTESIAN.);\n"
             "#65=IFCTRIMMEDCURVE(#30,(#95),(#27),.T.,.CARTESIAN.);\n"
             "#66=IFCTRIMMEDCURVE(#30,(IFCPARAMETERVALUE(0.)),(#27),.T.,.PARAMETER.);\n"
             "#67=IFCTRIMMEDCURVE($,(#26),(#27),.T.,.CARTESIAN.);\n"
             "#68=IFCTRIMMEDCURVE(#94,(#26),(#27),.T.,.CARTESIAN.);\n"
             "#70=IFCCOMPOSITECURVE((),.F.);\n#71=IFCOFFSETCURVE2D(#50,1.,.F.);\n";

TEST(AdvancedFaceConics, WholeCurvesByType) {
    tessik::test::CurveModel m(WHOLE);
    using Points = std::vector<Vec3d>;
    struct Case {
        std::uint32_t id;
        std::optional<Points> expected; // none: unreadable
    };
    const Case cases[] = {
        {30, Points{{1, 1, 0}, {1, 7, 8}}},     // magnitude 10 along (0, 0.6, 0.8)
        {31, Points{{1, 1, 0}, {1, 1.6, 0.8}}}, // no magnitude: unit length
        {32, std::nullopt},                     // Dir is a direction, not a vector
        {33, std::nullopt},                     // zero orientation
        {34, std::nullopt},                     // Dir missing
        {41, Points{}},                         // radius 0: nothing to draw
        {42, Points{}},                         // no placement
        {43, std::nullopt},                     // placement that does not decode
        {50, Points{{1, 1, 0}, {3, 0, 0}, {0, 3, 0}}},
        {51, Points{}},                     // Points is not a list
        {52, std::nullopt},                 // a point that does not read
        {60, Points{{3, 0, 0}, {0, 3, 0}}}, // trimmed line between its trimming points
        {61, Points{{0, 3, 0}, {3, 0, 0}}}, // reversed sense
        {64, Points{}},                     // basis is itself: the visited set ends it
        {65, std::nullopt},                 // trimming point that does not read
        {66, Points{{1, 1, 0}, {1, 7, 8}}}, // no first trimming point: the line whole
        {67, Points{}},                     // no basis
        {68, std::nullopt},                 // basis that does not decode
        {70, Points{}},                     // composite curves are not drawn whole here
        {71, Points{}},
    };
    for (const Case& c : cases) {
        auto got = pl::try_sample_curve_polyline(m.entity(c.id), m.decoder(), Q::Medium);
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << "#" << c.id;
        if (!got) continue;
        ASSERT_EQ(got->size(), c.expected->size()) << "#" << c.id;
        for (std::size_t i = 0; i < got->size(); ++i) {
            EXPECT_NEAR((*got)[i].x, (*c.expected)[i].x, 1e-12) << "#" << c.id << " " << i;
            EXPECT_NEAR((*got)[i].y, (*c.expected)[i].y, 1e-12) << "#" << c.id << " " << i;
            EXPECT_NEAR((*got)[i].z, (*c.expected)[i].z, 1e-12) << "#" << c.id << " " << i;
        }
    }
}

TEST(AdvancedFaceConics, WholeConicsAreClosedRings) {
    tessik::test::CurveModel m(WHOLE);
    for (const auto& [q, n] :
         {std::pair{Q::Lowest, 6u}, std::pair{Q::Medium, 24u}, std::pair{Q::Highest, 96u}}) {
        auto circle = pl::try_sample_curve_polyline(m.entity(40), m.decoder(), q);
        ASSERT_TRUE(circle);
        ASSERT_EQ(circle->size(), n + 1);
        for (const Vec3d& p : *circle) EXPECT_NEAR(radius_about(p, {}), 3.0, 1e-12);
        EXPECT_NEAR(circle->back().x, 3.0, 1e-12);
        EXPECT_NEAR(circle->back().y, 0.0, 1e-12);
    }
    // A trimmed ellipse is drawn whole and closed; a trimmed circle runs from T1 to T2.
    auto ellipse = pl::try_sample_curve_polyline(m.entity(63), m.decoder(), Q::Medium);
    ASSERT_TRUE(ellipse);
    ASSERT_EQ(ellipse->size(), 25u);
    for (const Vec3d& p : *ellipse) EXPECT_NEAR(p.x * p.x / 9 + p.y * p.y, 1.0, 1e-12);
    auto arc = pl::try_sample_curve_polyline(m.entity(62), m.decoder(), Q::Medium);
    ASSERT_TRUE(arc);
    ASSERT_EQ(arc->size(), 9u); // S, seven interior points, T2
    EXPECT_EQ(arc->front(), (Vec3d{3, 0, 0}));
    EXPECT_EQ(arc->back(), (Vec3d{0, 3, 0}));
    for (const Vec3d& p : *arc) EXPECT_NEAR(radius_about(p, {}), 3.0, 1e-12);
}

TEST(AdvancedFaceConics, NestedTrimsEndAtTheDepthBound) {
    // Trimmed curves without trimming points draw their basis whole, one level deeper each.
    auto chain = [](std::uint32_t levels) {
        std::string text = "#1=IFCCARTESIANPOINT((0.,0.,0.));\n#2=IFCDIRECTION((1.,0.,0.));\n"
                           "#3=IFCVECTOR(#2,1.);\n#4=IFCLINE(#1,#3);\n";
        for (std::uint32_t i = 0; i < levels; ++i) {
            const std::uint32_t basis = i + 1 == levels ? 4 : 101 + i;
            text += "#" + std::to_string(100 + i) + "=IFCTRIMMEDCURVE(#" + std::to_string(basis) +
                    ",(),(),.T.,.PARAMETER.);\n";
        }
        return text;
    };
    // 31 trims put the line at depth 31, the deepest drawn; one more and nothing is drawn.
    for (const auto& [levels, points] : {std::pair{31u, 2u}, std::pair{32u, 0u}}) {
        tessik::test::CurveModel m(chain(levels));
        auto got = pl::try_sample_curve_polyline(m.entity(100), m.decoder(), Q::Medium);
        ASSERT_TRUE(got) << levels;
        EXPECT_EQ(got->size(), points) << levels;
    }
}

} // namespace
