// Sectioned solids along a directrix: attribute refusals, closed lofts of the exact volume on a
// straight directrix, stations ordered along it, offsets of linear placements (to the left) and
// distance expressions (to the right), skipped degenerate sections and the sample file.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "ifc_model.hpp"
#include "mesh_check/volume.hpp"
#include "mesh_expectations.hpp"
#include "processors/sectioned.hpp"
#include "sample_products.hpp"
#include "tessik/geometry/program/construct.hpp"
#include "tessik/geometry/router/router.hpp"
#include "test_support.hpp"

namespace {

using namespace tessik;
using namespace tessik::geometry;
using namespace tessik::geometry::processors;
using Q = tessellation::TessellationQuality;

// #1 -> #2: a straight directrix #3 along +x, 100 long; #4 a 2 x 1 rectangle; #5 a profile of
// two points only; stations #10 (0), #11 (10), #12 (30), #13 (20) as linear placements on #3.
const std::string BASE =
    "#1=IFCCARTESIANPOINT((0.,0.,0.));\n#2=IFCCARTESIANPOINT((100.,0.,0.));\n"
    "#3=IFCPOLYLINE((#1,#2));\n#4=IFCRECTANGLEPROFILEDEF(.AREA.,$,$,2.,1.);\n"
    "#6=IFCCARTESIANPOINT((0.,0.));\n#7=IFCCARTESIANPOINT((1.,0.));\n#8=IFCPOLYLINE((#6,#7));\n"
    "#5=IFCARBITRARYCLOSEDPROFILEDEF(.AREA.,$,#8);\n"
    "#20=IFCPOINTBYDISTANCEEXPRESSION(IFCLENGTHMEASURE(0.),$,$,$,#3);\n"
    "#21=IFCPOINTBYDISTANCEEXPRESSION(IFCLENGTHMEASURE(10.),$,$,$,#3);\n"
    "#22=IFCPOINTBYDISTANCEEXPRESSION(IFCLENGTHMEASURE(30.),$,$,$,#3);\n"
    "#23=IFCPOINTBYDISTANCEEXPRESSION(IFCLENGTHMEASURE(20.),$,$,$,#3);\n"
    "#10=IFCAXIS2PLACEMENTLINEAR(#20,$,$);\n#11=IFCAXIS2PLACEMENTLINEAR(#21,$,$);\n"
    "#12=IFCAXIS2PLACEMENTLINEAR(#22,$,$);\n#13=IFCAXIS2PLACEMENTLINEAR(#23,$,$);\n";

struct Model : tessik::test::IfcModel {
    using IfcModel::IfcModel;
    // Runs the lowering step alone, without building a mesh, so a test can check the refusal
    // message or the station frames before evaluate() is called. The profile processor lives for
    // this one call.
    Result<program::construct::SectionedPlan> lower(std::uint32_t id) {
        ProfileProcessor profiles;
        return sectioned::plan::lower(get(id), decoder, Q::Medium, profiles);
    }
};

// Each case adds a record #40 to BASE that breaks one rule. In the sixth, #5 has just two points
// and is filtered out, which leaves one station of two; in the last, the second station is
// measured along #8 while the solid runs along #3.
TEST(SectionedSolid, AttributeErrors) {
    const struct {
        std::string record;
        std::string message;
    } cases[] = {
        {"#40=IFCSECTIONEDSOLIDHORIZONTAL($,(#4,#4),(#10,#11),$);",
         "IfcSectionedSolidHorizontal missing Directrix"},
        {"#40=IFCSECTIONEDSOLIDHORIZONTAL(#3);",
         "IfcSectionedSolidHorizontal missing CrossSections"},
        {"#40=IFCSECTIONEDSOLIDHORIZONTAL(#3,#4,(#10,#11),$);", "CrossSections must be a list"},
        {"#40=IFCSECTIONEDSOLIDHORIZONTAL(#3,(#4,#4),(#10),$);",
         "IfcSectionedSolidHorizontal: CrossSections (2) and CrossSectionPositions (1) must have "
         "equal length"},
        {"#40=IFCSECTIONEDSOLIDHORIZONTAL(#3,(#4),(#10),$);",
         "IfcSectionedSolidHorizontal needs at least 2 cross-sections to loft"},
        {"#40=IFCSECTIONEDSOLIDHORIZONTAL(#3,(#4,#5),(#10,#11),$);",
         "IfcSectionedSolidHorizontal: <2 valid stations after filtering degenerate "
         "cross-sections \xE2\x80\x94 nothing to loft"},
        {"#41=IFCPOINTBYDISTANCEEXPRESSION(IFCLENGTHMEASURE(5.),$,$,$,#8);\n"
         "#42=IFCAXIS2PLACEMENTLINEAR(#41,$,$);\n"
         "#40=IFCSECTIONEDSOLIDHORIZONTAL(#3,(#4,#4),(#10,#42),$);",
         "CrossSectionPosition BasisCurve differs from Directrix"},
    };
    // A new model for each case lets them all reuse the id 40.
    for (const auto& c : cases) {
        Model m(BASE + c.record + "\n");
        const auto plan = m.lower(40);
        ASSERT_FALSE(plan) << c.record;
        // The whole text is compared, including the prefix shared by these errors, so a change of
        // wording in the lowering must be repeated in the table.
        EXPECT_EQ(plan.error().message(), "Geometry processing error: " + c.message) << c.record;
    }
}

TEST(SectionedSolid, StraightLoftIsClosedWithTheExtrusionVolume) {
    // Out of order (0, 30, 10, 20): lofted 0, 10, 20, 30, so 30 long.
    Model m(BASE + "#40=IFCSECTIONEDSOLIDHORIZONTAL(#3,(#4,#4,#4,#4),(#10,#12,#11,#13),$);\n");
    const auto plan = m.lower(40);
    ASSERT_TRUE(plan) << plan.error().message();
    ASSERT_EQ(plan->frames.size(), 4u);
    // Frame i must lie at 10 * i. In the order of the record the second frame would be at 30, so
    // this fails if the stations are not sorted.
    for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(plan->frames[i].origin[0], 10.0 * i, 1e-9);
    const auto mesh = plan->evaluate();
    ASSERT_TRUE(mesh) << mesh.error().message();
    tessik::test::expect_closed_outward(*mesh);
    // The 2 x 1 rectangle swept over 30 gives 60. The closedness check comes first because a
    // signed volume means little on an open mesh.
    EXPECT_NEAR(mesh_check::volume::signed_volume(*mesh), 60.0, 1e-3);
}

TEST(SectionedSolid, LateralOffsetsOfPlacementsAndExpressions) {
    // OffsetLateral 1.5 on a linear placement moves the section to the left of travel (+y for
    // travel along +x); read directly as a position it is the negated lateral offset.
    Model m(BASE + "#41=IFCPOINTBYDISTANCEEXPRESSION(IFCLENGTHMEASURE(5.),1.5,$,$,#3);\n"
                   "#42=IFCAXIS2PLACEMENTLINEAR(#41,$,$);\n"
                   "#40=IFCSECTIONEDSOLIDHORIZONTAL(#3,(#4,#4),(#10,#42),$);\n");
    const auto plan = m.lower(40);
    ASSERT_TRUE(plan) << plan.error().message();
    // Station #42 lies at distance 5 after #10 at 0, so it is frame 1. Its y of +1.5 is the left
    // side; an offset taken to the right would give -1.5.
    EXPECT_NEAR(plan->frames[1].origin[1], 1.5, 1e-9);
    EXPECT_NEAR(plan->frames[1].origin[0], 5.0, 1e-9);
    // The same distance 5 and offset 1.5, now given directly as a position, where a positive
    // lateral offset points to the right.
    sectioned::PositionAlongDirectrix right;
    right.distance_along = 5.0;
    right.lateral_offset = 1.5;
    const auto frame = sectioned::compute_frame(nullptr, nullptr, right, true);
    ASSERT_TRUE(frame);
    // Without a curve the directrix is +y and the right-hand side +x.
    EXPECT_EQ(frame->origin, (sectioned::V3{1.5, 5.0, 0.0}));
}

TEST(SectionedSolid, PositionsInterpolateAndRegionsAreCleaned) {
    sectioned::PositionAlongDirectrix a, b;
    a.distance_along = 0;
    b.distance_along = 10;
    a.vertical_offset = 1;
    b.vertical_offset = 3;
    a.axis = sectioned::V3{0, 0, 1};
    const auto mid = sectioned::lerp_position(a, b, 0.25);
    EXPECT_DOUBLE_EQ(mid.distance_along, 2.5);
    EXPECT_DOUBLE_EQ(mid.vertical_offset, 1.5);
    // `b` has no axis set, and the interpolated position takes over the one of `a` unchanged.
    EXPECT_EQ(mid.axis, a.axis);
    // With no curve given for the directrix, one step spans the two stations.
    EXPECT_EQ(sectioned::subdivisions(a, b, nullptr, nullptr, Q::Medium), 1u);
    Profile2D thin;
    // Two points enclose no area, so the outer ring is refused and no region comes back.
    thin.outer = {{0, 0}, {1, 0}};
    EXPECT_FALSE(sectioned::sectioned_mesh::clean_region(thin));
    Profile2D holed;
    holed.outer = {{0, 0}, {4, 0}, {4, 4}, {0, 4}};
    // The first hole has two points and the second is a triangle. A degenerate hole is dropped by
    // itself and does not cost the region, unlike a degenerate outer ring.
    holed.holes = {{{1, 1}, {2, 1}}, {{1, 1}, {1, 2}, {2, 2}}};
    const auto cleaned = sectioned::sectioned_mesh::clean_region(holed);
    ASSERT_TRUE(cleaned);
    ASSERT_EQ(cleaned->holes.size(), 1u);
    // Three points show that the triangle is the hole that was kept.
    EXPECT_EQ(cleaned->holes[0].size(), 3u);
}

TEST(SectionedSolid, SampleFileMeshesThroughTheRouter) {
    TESSIK_REQUIRE_SHARED_IFC();
    const auto path =
        tessik::test::shared_ifc_dir() / "samples-ifc4x3" / "sectioned-solid-horizontal.ifc";
    const std::string text = tessik::test::read_file(path);
    core::EntityDecoder decoder(text);
    router::GeometryRouter router;
    std::size_t meshed = 0;
    for (const auto& product : tessik::test::products_of(decoder, text)) {
        auto parts = router.process_element_parts(product, decoder);
        // One product that fails to mesh ends the test here, since `parts` is dereferenced below.
        ASSERT_TRUE(parts) << product.id << ": " << parts.error().message();
        std::size_t triangles = 0;
        for (const Mesh& part : *parts) {
            // Alignments are open strips; the lofted bodies are closed.
            if (part.triangle_count() > 0 &&
                product.ifc_type != core::IfcType(core::IfcType::IfcAlignment))
                tessik::test::expect_closed_outward(part);
            triangles += part.triangle_count();
        }
        // Counts products, not parts: a product with several meshed parts adds 1, and one whose
        // parts are all empty adds 0.
        meshed += triangles > 0 ? 1 : 0;
    }
    // The loop passes trivially when no product is found or the parts hold no triangles, so at
    // least one must have meshed.
    EXPECT_GE(meshed, 1u);
}

} // namespace
