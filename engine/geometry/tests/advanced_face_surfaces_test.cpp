// Advanced faces read from their records with their edge-loop bounds: cylinders (the full turn
// closed, half turns, SameSense, a missing radius, no boundary points), faces meshed flat
// (planes and cones), and faces of revolution (quarter and full turns, flat fall-backs, the
// refusal of an unresolved axis, the profile angle).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "advanced_face/plan.hpp"
#include "ifc_model.hpp"
#include "processors/capture.hpp"

namespace {

using namespace tessik;
using namespace tessik::geometry;
using namespace tessik::geometry::advanced_face;
using T = core::IfcType;
using Q = tessellation::TessellationQuality;

constexpr double PI = std::numbers::pi;

// A unit cylinder about z from z = 0 to 2: the axis frames #7 (bottom) and #8 (top), the full
// circles #10 and #11 as closed edges #14 and #15 from the vertices #12 (1, 0, 0) and #13
// (1, 0, 2), the seam #17, and the face bound #25 running bottom, seam up, top back, seam down.
const std::string CYLINDER =
    "#1=IFCCARTESIANPOINT((0.,0.,0.));\n#2=IFCCARTESIANPOINT((1.,0.,0.));\n"
    "#3=IFCCARTESIANPOINT((1.,0.,2.));\n#4=IFCCARTESIANPOINT((0.,0.,2.));\n"
    "#5=IFCDIRECTION((0.,0.,1.));\n#6=IFCDIRECTION((1.,0.,0.));\n"
    "#7=IFCAXIS2PLACEMENT3D(#1,#5,#6);\n#8=IFCAXIS2PLACEMENT3D(#4,#5,#6);\n"
    "#10=IFCCIRCLE(#7,1.);\n#11=IFCCIRCLE(#8,1.);\n"
    "#12=IFCVERTEXPOINT(#2);\n#13=IFCVERTEXPOINT(#3);\n"
    "#14=IFCEDGECURVE(#12,#12,#10,.T.);\n#15=IFCEDGECURVE(#13,#13,#11,.T.);\n"
    "#16=IFCPOLYLINE((#2,#3));\n#17=IFCEDGECURVE(#12,#13,#16,.T.);\n"
    "#20=IFCORIENTEDEDGE(*,*,#14,.T.);\n#21=IFCORIENTEDEDGE(*,*,#17,.T.);\n"
    "#22=IFCORIENTEDEDGE(*,*,#15,.F.);\n#23=IFCORIENTEDEDGE(*,*,#17,.F.);\n"
    "#24=IFCEDGELOOP((#20,#21,#22,#23));\n#25=IFCFACEOUTERBOUND(#24,.T.);\n"
    "#26=IFCCYLINDRICALSURFACE(#7,1.);\n";

struct Model : tessik::test::IfcModel {
    using IfcModel::IfcModel;
    Result<plan::FacePlan> lower(std::uint32_t id, Q quality = Q::Medium) {
        return plan::lower_face(get(id), decoder, quality, std::nullopt);
    }
};

double area(const plan::FaceTriangles& t) {
    double sum = 0.0;
    const auto at = [&](std::uint32_t k) {
        return Vec3d{t.positions[3 * k], t.positions[3 * k + 1], t.positions[3 * k + 2]};
    };
    for (std::size_t i = 0; i + 2 < t.indices.size(); i += 3)
        sum += 0.5 * length(cross(at(t.indices[i + 1]) - at(t.indices[i]),
                                  at(t.indices[i + 2]) - at(t.indices[i])));
    return sum;
}

TEST(CylinderFace, FullTurnMeshesClosedWithItsArea) {
    Model m(CYLINDER + "#30=IFCADVANCEDFACE((#25),#26,.T.);\n");
    auto plan = m.lower(30);
    ASSERT_TRUE(plan.has_value()) << plan.error().message();
    const auto* cylinder = std::get_if<plan::CylinderPlan>(&plan->geometry);
    ASSERT_NE(cylinder, nullptr);
    // The circles are sampled evenly, so no gap between boundary angles stands out.
    EXPECT_EQ(cylinder->arc_start, 0.0);
    EXPECT_EQ(cylinder->arc_length, 2 * PI);
    EXPECT_EQ(cylinder->z_min, 0.0);
    EXPECT_EQ(cylinder->z_extent, 2.0);
    const std::uint32_t n = cylinder->angular_segments, rows = cylinder->axial_segments;
    auto t = std::move(*plan).evaluate();
    ASSERT_TRUE(t.has_value());
    EXPECT_NEAR(area(*t), 2 * PI * 2.0, 0.005 * 2 * PI * 2.0);
    // The seam column repeats the first column exactly, so the strip has no open gap.
    for (std::uint32_t i = 0; i <= rows; ++i)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(t->positions[3 * (i * (n + 1) + n) + c], t->positions[3 * i * (n + 1) + c]);
}

TEST(CylinderFace, SameSenseFalseTurnsCurvedFacesOnly) {
    Model m(CYLINDER + "#30=IFCADVANCEDFACE((#25),#26,.T.);\n#31=IFCADVANCEDFACE((#25),#26,.F.);\n"
                       "#32=IFCADVANCEDFACE((#25),#26,.U.);\n#33=IFCPLANE(#7);\n"
                       "#34=IFCFACEOUTERBOUND(#35,.T.);\n#35=IFCEDGELOOP((#20));\n"
                       "#36=IFCADVANCEDFACE((#34),#33,.F.);\n");
    for (const auto& [id, reversed] : {std::pair{30u, false}, std::pair{31u, true},
                                       std::pair{32u, false}, std::pair{36u, false}}) {
        auto plan = m.lower(id);
        ASSERT_TRUE(plan.has_value()) << id << ": " << plan.error().message();
        EXPECT_EQ(plan->reversed, reversed) << id;
    }
    auto plain = m.lower(30), turned = m.lower(31);
    auto a = std::move(*plain).evaluate(), b = std::move(*turned).evaluate();
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->indices.size(), b->indices.size());
    for (std::size_t i = 0; i < a->indices.size(); i += 3) {
        EXPECT_EQ(b->indices[i], a->indices[i + 2]);
        EXPECT_EQ(b->indices[i + 2], a->indices[i]);
    }
    // The disc of the bottom circle, meshed flat.
    auto disc = m.lower(36);
    ASSERT_TRUE(std::holds_alternative<plan::PlanarPlan>(disc->geometry));
    auto disc_triangles = std::move(*disc).evaluate();
    ASSERT_TRUE(disc_triangles.has_value());
    EXPECT_NEAR(area(*disc_triangles), PI, 0.02 * PI);
}

TEST(CylinderFace, HalfTurnRadiusAndBoundaryCases) {
    // The half above the x axis: arcs from (1, 0) to (-1, 0) at both heights, joined by lines.
    const std::string half =
        "#40=IFCCARTESIANPOINT((-1.,0.,0.));\n#41=IFCCARTESIANPOINT((-1.,0.,2.));\n"
        "#42=IFCVERTEXPOINT(#40);\n#43=IFCVERTEXPOINT(#41);\n"
        "#44=IFCEDGECURVE(#12,#42,#10,.T.);\n#45=IFCEDGECURVE(#13,#43,#11,.T.);\n"
        "#46=IFCPOLYLINE((#40,#41));\n#47=IFCEDGECURVE(#42,#43,#46,.T.);\n"
        "#48=IFCEDGELOOP((#50,#51,#52,#53));\n#50=IFCORIENTEDEDGE(*,*,#44,.T.);\n"
        "#51=IFCORIENTEDEDGE(*,*,#47,.T.);\n#52=IFCORIENTEDEDGE(*,*,#45,.F.);\n"
        "#53=IFCORIENTEDEDGE(*,*,#17,.F.);\n#54=IFCFACEOUTERBOUND(#48,.T.);\n"
        "#55=IFCADVANCEDFACE((#54),#26,.T.);\n"
        "#56=IFCCYLINDRICALSURFACE(#7);\n#57=IFCADVANCEDFACE((#54),#56,.T.);\n"
        "#58=IFCPOLYLOOP((#1,#2,#3));\n#59=IFCFACEOUTERBOUND(#58,.T.);\n"
        "#60=IFCADVANCEDFACE((#59),#26,.T.);\n";
    Model m(CYLINDER + half);
    auto plan = m.lower(55);
    ASSERT_TRUE(plan.has_value()) << plan.error().message();
    const auto* cylinder = std::get_if<plan::CylinderPlan>(&plan->geometry);
    ASSERT_NE(cylinder, nullptr);
    EXPECT_NEAR(cylinder->arc_start, 0.0, 1e-12);
    EXPECT_NEAR(cylinder->arc_length, PI, 1e-12);
    EXPECT_EQ(cylinder->angular_segments, 18u);
    EXPECT_EQ(cylinder->axial_segments, 1u);

    EXPECT_EQ(m.lower(57).error().message(),
              "Geometry processing error: CylindricalSurface missing Radius");
    // A polyloop gives the cylinder no boundary points: the face is empty.
    auto empty = m.lower(60);
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(std::holds_alternative<plan::EmptyFace>(empty->geometry));
}

TEST(FlatFace, ConesAreMeshedFromTheirBounds) {
    // The cone's apex frame and angle play no part: the bottom circle is meshed as a disc.
    Model m(CYLINDER + "#30=IFCCONICALSURFACE(#7,1.,0.5);\n#31=IFCEDGELOOP((#20));\n"
                       "#32=IFCFACEOUTERBOUND(#31,.T.);\n#33=IFCADVANCEDFACE((#32),#30,.F.);\n");
    auto plan = m.lower(33);
    ASSERT_TRUE(plan.has_value()) << plan.error().message();
    const auto* flat = std::get_if<plan::PlanarPlan>(&plan->geometry);
    ASSERT_NE(flat, nullptr);
    for (const Vec3d& p : flat->outer) EXPECT_EQ(p.z, 0.0);
    EXPECT_FALSE(plan->reversed);
    auto t = std::move(*plan).evaluate();
    ASSERT_TRUE(t.has_value());
    EXPECT_NEAR(area(*t), PI, 0.02 * PI);
}

// A surface of revolution about the z axis (#61) of the profile `profile` (#62), bounded by the
// edge loop #70 of straight edges through `corners`.
std::string revolution(const std::string& surface, const std::string& profile,
                       const std::string& corners) {
    return "#1=IFCCARTESIANPOINT((0.,0.,0.));\n#5=IFCDIRECTION((0.,0.,1.));\n"
           "#61=IFCAXIS1PLACEMENT(#1,#5);\n#62=" +
           profile + ";\n#63=" + surface + ";\n" + corners +
           "#80=IFCFACEOUTERBOUND(#70,.T.);\n#81=IFCADVANCEDFACE((#80),#63,.T.);\n";
}

// Edges through the points #91..#94 as an edge loop #70.
std::string quad(const std::string& a, const std::string& b, const std::string& c,
                 const std::string& d) {
    std::string s = "#91=IFCCARTESIANPOINT(" + a + ");\n#92=IFCCARTESIANPOINT(" + b +
                    ");\n#93=IFCCARTESIANPOINT(" + c + ");\n#94=IFCCARTESIANPOINT(" + d + ");\n";
    for (int i = 1; i <= 4; ++i) {
        const std::string k = std::to_string(i), next = std::to_string(i % 4 + 1);
        s += "#10" + k + "=IFCVERTEXPOINT(#9" + k + ");\n";
        s += "#11" + k + "=IFCPOLYLINE((#9" + k + ",#9" + next + "));\n";
        s += "#12" + k + "=IFCEDGECURVE(#10" + k + ",#10" + next + ",#11" + k + ",.T.);\n";
        s += "#13" + k + "=IFCORIENTEDEDGE(*,*,#12" + k + ",.T.);\n";
    }
    return s + "#70=IFCEDGELOOP((#131,#132,#133,#134));\n";
}

const std::string PROFILE_LINE = "IFCARBITRARYOPENPROFILEDEF(.CURVE.,$,#64);\n"
                                 "#64=IFCPOLYLINE((#65,#66));\n"
                                 "#65=IFCCARTESIANPOINT((0.,1.,0.));\n"
                                 "#66=IFCCARTESIANPOINT((0.,1.,1.))";

TEST(RevolutionFace, QuarterTurnAndFullTurn) {
    const std::string quarter = quad("(1.,0.,0.)", "(1.,0.,1.)", "(0.,1.,1.)", "(0.,1.,0.)");
    Model m(revolution("IFCSURFACEOFREVOLUTION(#62,$,#61)", PROFILE_LINE, quarter));
    auto plan = m.lower(81);
    ASSERT_TRUE(plan.has_value()) << plan.error().message();
    const auto* r = std::get_if<plan::RevolutionPlan>(&plan->geometry);
    ASSERT_NE(r, nullptr);
    EXPECT_NEAR(r->arc_start, 0.0, 1e-12);
    EXPECT_NEAR(r->arc_length, PI / 2, 1e-12);
    EXPECT_EQ(r->segments, 9u);
    EXPECT_NEAR(r->profile_angle, PI / 2, 1e-12);
    auto t = std::move(*plan).evaluate();
    ASSERT_TRUE(t.has_value());
    EXPECT_NEAR(area(*t), PI / 2, 0.01 * PI / 2);

    // Every boundary point at one angle (a seam): the full turn.
    const std::string seam = quad("(1.,0.,0.)", "(1.,0.,1.)", "(2.,0.,1.)", "(2.,0.,0.)");
    Model full(revolution("IFCSURFACEOFREVOLUTION(#62,$,#61)", PROFILE_LINE, seam));
    for (const auto& [quality, segments] : {std::pair{Q::Medium, 36u}, std::pair{Q::Lowest, 9u}}) {
        auto p = full.lower(81, quality);
        ASSERT_TRUE(p.has_value());
        const auto* fr = std::get_if<plan::RevolutionPlan>(&p->geometry);
        ASSERT_NE(fr, nullptr);
        EXPECT_EQ(fr->arc_length, 2 * PI);
        EXPECT_EQ(fr->segments, segments);
    }
}

TEST(RevolutionFace, FallBacksAndRefusals) {
    const std::string square = quad("(1.,0.,0.)", "(1.,0.,1.)", "(0.,1.,1.)", "(0.,1.,0.)");
    // No Curve on the open profile: meshed flat from the bounds.
    Model flat(revolution("IFCSURFACEOFREVOLUTION(#62,$,#61)",
                          "IFCARBITRARYOPENPROFILEDEF(.CURVE.,$,$)", square));
    auto flat_plan = flat.lower(81);
    ASSERT_TRUE(flat_plan.has_value()) << flat_plan.error().message();
    EXPECT_TRUE(std::holds_alternative<plan::PlanarPlan>(flat_plan->geometry));

    // Without AxisPosition the surface record is refused and so is the face.
    Model no_axis(revolution("IFCSURFACEOFREVOLUTION(#62,$)", PROFILE_LINE, square));
    processors::capture::clear_records();
    auto refused = no_axis.lower(81);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(),
              "Geometry processing error: surface of revolution face #81 has data that does not "
              "resolve; refusing the face");
    EXPECT_EQ(processors::capture::face_refused(), (std::vector{T(T::IfcAdvancedFace)}));
    const auto refused_ids = no_axis.decoder.refused_record_ids();
    EXPECT_NE(std::find(refused_ids.begin(), refused_ids.end(), 63u), refused_ids.end());

    // An axis that is not in the file.
    Model lost(revolution("IFCSURFACEOFREVOLUTION(#62,$,#99)", PROFILE_LINE, square));
    EXPECT_FALSE(lost.lower(81).has_value());

    // A profile lying on the axis has profile angle 0.
    Model on_axis(revolution("IFCSURFACEOFREVOLUTION(#62,$,#61)",
                             "IFCARBITRARYOPENPROFILEDEF(.CURVE.,$,#64);\n"
                             "#64=IFCPOLYLINE((#65,#66));\n#65=IFCCARTESIANPOINT((0.,0.,0.));\n"
                             "#66=IFCCARTESIANPOINT((0.,0.,1.))",
                             square));
    auto axis_plan = on_axis.lower(81);
    ASSERT_TRUE(axis_plan.has_value()) << axis_plan.error().message();
    const auto* r = std::get_if<plan::RevolutionPlan>(&axis_plan->geometry);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->profile_angle, 0.0);
}

} // namespace
