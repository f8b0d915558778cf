// IfcExtrudedAreaSolid: direction, depth and position rules, the order of lowering errors, the
// refusals that mark the item, and the sample solids closed with the volume of area x depth.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "mesh_check/volume.hpp"
#include "processors/extrusion.hpp"
#include "tessik/core/parser/scanner.hpp"
#include "tessik/geometry/mesh_check/closure.hpp"
#include "tessik/geometry/router/processor.hpp"
#include "test_support.hpp"

namespace {

using namespace tessik;
using namespace tessik::geometry;
using namespace tessik::geometry::processors;

// Wraps the given records in a minimal IFC4X3 file in which #1 and #2 are already taken, so tests
// must number their own records differently. The profile #1 is a 2 by 1 rectangle with no
// placement. It comes out centred on the origin, x from -1 to 1 and y from -0.5 to 0.5, and its
// area of 2 feeds the expected volumes below.
struct Model {
    // Must stay declared before decoder: members are initialised in declaration order, and decoder
    // is constructed from this string.
    std::string text;
    core::EntityDecoder decoder;
    explicit Model(const std::string& records)
        : text("ISO-10303-21;\nHEADER;\nFILE_SCHEMA(('IFC4X3'));\nENDSEC;\nDATA;\n"
               "#1=IFCRECTANGLEPROFILEDEF(.AREA.,$,$,2.,1.);\n"
               "#2=IFCCARTESIANPOINT((0.,0.,0.));\n" +
               records + "ENDSEC;\nEND-ISO-10303-21;\n"),
          decoder(text) {}
    // Each call uses a new processor but the model's one decoder, so a test can read the refusal
    // count from m.decoder after the call.
    Result<Mesh> mesh(std::uint32_t id) {
        auto item = decoder.decode_by_id(id);
        EXPECT_TRUE(item) << id;
        ExtrudedAreaSolidProcessor p{core::IfcSchema{}};
        return p.process(*item, decoder, core::IfcSchema{}, TessellationQuality::Medium);
    }
};

// The solid #10 with direction #9 and depth.
std::string solid(const std::string& direction, const std::string& depth,
                  const std::string& position = "$") {
    // The arguments are pasted in as raw record text, so a caller can also pass "$" for a null or
    // a quoted string where a reference belongs, and so build malformed solids.
    return "#9=IFCDIRECTION((" + direction + "));\n#10=IFCEXTRUDEDAREASOLID(#1," + position +
           ",#9," + depth + ");\n";
}

std::pair<std::array<float, 3>, std::array<float, 3>> box(const Mesh& m) {
    return m.bounds();
}

TEST(ExtrudedAreaSolid, DirectionRules) {
    {
        // Extruding downwards puts the solid between z = -3 and z = 0.
        Model m(solid("0.,0.,-1.", "3."));
        const auto mesh = m.mesh(10);
        ASSERT_TRUE(mesh);
        const auto [lo, hi] = box(*mesh);
        EXPECT_FLOAT_EQ(lo[2], -3.0f);
        EXPECT_FLOAT_EQ(hi[2], 0.0f);
        EXPECT_TRUE(mesh_check::closure::directed_closed_exact(*mesh));
        // The volume is signed, so this also checks the winding: for a downward extrusion the
        // faces must still point outwards, giving +6 (2 x 1 x 3) and not -6.
        EXPECT_NEAR(mesh_check::volume::signed_volume(*mesh), 6.0, 1e-5);
    }
    {
        // Depth is measured along the normalised direction, not along z. Here 2 x (1,0,1)/sqrt(2)
        // moves the top by sqrt(2) in x and sqrt(2) in z.
        Model m(solid("1.,0.,1.", "2."));
        const auto mesh = m.mesh(10);
        ASSERT_TRUE(mesh);
        const auto [lo, hi] = box(*mesh);
        EXPECT_NEAR(hi[2], std::sqrt(2.0), 1e-6);
        EXPECT_NEAR(hi[0] - 1.0, std::sqrt(2.0), 1e-6);
        // A slanted prism holds base area times vertical height: 2 x (2 x sqrt(0.5)), about 2.83.
        EXPECT_NEAR(mesh_check::volume::signed_volume(*mesh), 2.0 * 2.0 * std::sqrt(0.5), 1e-5);
    }
    {
        // A tilt this small is taken as straight up. Followed literally, it would shift the top by
        // about 4 x 0.0005 = 0.002 in x, so the exact comparisons with 4 and 1 would fail.
        Model m(solid("0.0005,0.,1.", "4."));
        const auto mesh = m.mesh(10);
        ASSERT_TRUE(mesh);
        const auto [lo, hi] = box(*mesh);
        EXPECT_EQ(hi[2], 4.0f);
        EXPECT_EQ(hi[0], 1.0f);
    }
    {
        // Squaring 1e200 overflows a double, so a plain sum of squares would give an infinite
        // length. The expected height of sqrt(2) holds only if the direction is normalised without
        // that overflow.
        Model m(solid("1.E200,0.,1.E200", "2."));
        const auto mesh = m.mesh(10);
        ASSERT_TRUE(mesh);
        EXPECT_NEAR(box(*mesh).second[2], std::sqrt(2.0), 1e-6);
    }
}

TEST(ExtrudedAreaSolid, RefusedDirectionsAndDepths) {
    // In this table only the two unusable directions count as refused records; bad depths and
    // missing or mistyped attributes return an error and leave the counter at 0. A direction of
    // length about 1.4e-9 already counts as zero. Depth must also fit float coordinates: 1e300 is
    // above the float maximum of about 3.4e38, and 1e-39 is below the smallest normal float, about
    // 1.2e-38. The attribute cases fix the order too: with several missing, SweptArea is reported
    // first, then ExtrudedDirection, then Depth.
    const struct {
        std::string records;
        std::string message;
        bool refused;
    } cases[] = {
        {solid("1.,0.,0.", "2."),
         "Geometry processing error: ExtrudedAreaSolid ExtrudedDirection has no Z component "
         "(ValidExtrusionDirection)",
         true},
        {solid("1.E-9,0.,1.E-9", "2."),
         "Geometry processing error: ExtrudedAreaSolid has zero-length ExtrudedDirection", true},
        {solid("0.,0.,1.", "0."), "Invalid extrusion parameters: Depth must be positive", false},
        {solid("0.,0.,1.", "-1."), "Invalid extrusion parameters: Depth must be positive", false},
        {solid("0.,0.,1.", "$"), "Geometry processing error: ExtrudedAreaSolid missing Depth",
         false},
        {solid("0.,0.,1.", "1.E300"),
         "Invalid extrusion parameters: ExtrudedAreaSolid Depth 1e+300 is outside the range of "
         "mesh coordinates",
         false},
        {solid("0.,0.,1.", "4.9E-324"),
         "Invalid extrusion parameters: ExtrudedAreaSolid Depth 5e-324 is outside the range of "
         "mesh coordinates",
         false},
        {solid("0.,0.,1.", "1.E-39"),
         "Invalid extrusion parameters: ExtrudedAreaSolid Depth 1e-39 is outside the range of "
         "mesh coordinates",
         false},
        {"#10=IFCEXTRUDEDAREASOLID(#1,$);\n",
         "Geometry processing error: ExtrudedAreaSolid missing ExtrudedDirection", false},
        {"#10=IFCEXTRUDEDAREASOLID(#1,$,(0.,0.,1.),1.);\n",
         "Geometry processing error: ExtrudedAreaSolid ExtrudedDirection is not a reference",
         false},
        {"#10=IFCEXTRUDEDAREASOLID();\n",
         "Geometry processing error: ExtrudedAreaSolid missing SweptArea", false},
        {"#10=IFCEXTRUDEDAREASOLID('x',$,#9,1.);\n#9=IFCDIRECTION((0.,0.,1.));\n",
         "Geometry processing error: Failed to resolve SweptArea", false},
    };
    for (const auto& c : cases) {
        // A new model for each case starts a new decoder, so the counter compared below reflects
        // this case alone.
        Model m(c.records);
        const auto mesh = m.mesh(10);
        ASSERT_FALSE(mesh) << c.records;
        // The whole text is compared, so rewording a message or changing how a depth is printed
        // (4.9E-324 appears as 5e-324) means updating the table.
        EXPECT_EQ(mesh.error().message(), c.message) << c.records;
        EXPECT_EQ(m.decoder.refused_records(), c.refused ? 1u : 0u) << c.records;
    }
}

TEST(ExtrudedAreaSolid, PositionAndEmptyProfiles) {
    {
        // The placement has a location but null axes, so the solid is moved without being turned.
        Model m(solid("0.,0.,1.", "1.", "#11") +
                "#11=IFCAXIS2PLACEMENT3D(#12,$,$);\n#12=IFCCARTESIANPOINT((10.,20.,30.));\n");
        const auto mesh = m.mesh(10);
        ASSERT_TRUE(mesh);
        const auto [lo, hi] = box(*mesh);
        // The profile's lower corner (-1, -0.5) at z = 0 plus (10, 20, 30) gives (9, 19.5, 30).
        EXPECT_EQ(lo, (std::array<float, 3>{9.f, 19.5f, 30.f}));
        EXPECT_EQ(hi, (std::array<float, 3>{11.f, 20.5f, 31.f}));
    }
    {
        // A string as Position is neither null nor a reference. It must end in a refusal that
        // names the solid #10, and must not be treated as an absent placement.
        Model m(solid("0.,0.,1.", "1.", "'x'"));
        const auto mesh = m.mesh(10);
        ASSERT_FALSE(mesh);
        EXPECT_NE(mesh.error().message().find("Entity #10 is malformed geometry input; refused"),
                  std::string::npos)
            << mesh.error().message();
    }
    {
        // A polyline profile of no points: no region, so no mesh and no error, even with a
        // direction that would be refused.
        Model m("#20=IFCPOLYLINE(());\n#21=IFCARBITRARYCLOSEDPROFILEDEF(.AREA.,$,#20);\n"
                "#9=IFCDIRECTION((1.,0.,0.));\n#10=IFCEXTRUDEDAREASOLID(#21,$,#9,1.);\n");
        const auto mesh = m.mesh(10);
        if (mesh) {
            EXPECT_TRUE(mesh->is_empty());
            // The direction (1,0,0) raises this counter to 1 in the refusal table, so 0 here shows
            // that an empty profile is settled before the direction can be refused.
            EXPECT_EQ(m.decoder.refused_records(), 0u);
        } else {
            // The profile reader may refuse an empty polyline itself; then that error wins.
            EXPECT_EQ(mesh.error().message().find("ExtrudedDirection"), std::string::npos);
        }
    }
}

TEST(ExtrudedAreaSolid, CompositeProfileGivesOneMeshInRegionOrder) {
    // Three separate 2 by 1 rectangles centred at x = 0, 10 and 20, far enough apart for a
    // vertex's x to tell which one it came from.
    Model m("#30=IFCCARTESIANPOINT((0.,0.));\n#31=IFCCARTESIANPOINT((10.,0.));\n"
            "#32=IFCCARTESIANPOINT((20.,0.));\n#33=IFCAXIS2PLACEMENT2D(#30,$);\n"
            "#34=IFCAXIS2PLACEMENT2D(#31,$);\n#35=IFCAXIS2PLACEMENT2D(#32,$);\n"
            "#36=IFCRECTANGLEPROFILEDEF(.AREA.,$,#33,2.,1.);\n"
            "#37=IFCRECTANGLEPROFILEDEF(.AREA.,$,#34,2.,1.);\n"
            "#38=IFCRECTANGLEPROFILEDEF(.AREA.,$,#35,2.,1.);\n"
            "#39=IFCCOMPOSITEPROFILEDEF(.AREA.,$,(#36,#37,#38),$);\n"
            "#9=IFCDIRECTION((0.,0.,1.));\n#10=IFCEXTRUDEDAREASOLID(#39,$,#9,3.);\n");
    const auto mesh = m.mesh(10);
    ASSERT_TRUE(mesh) << mesh.error().message();
    EXPECT_TRUE(mesh_check::closure::directed_closed_exact(*mesh));
    // Three prisms of 2 x 3 = 6 each, so a dropped or repeated region changes the total.
    EXPECT_NEAR(mesh_check::volume::signed_volume(*mesh), 18.0, 1e-5);
    // Region order: the first vertices belong to the first rectangle, the last to the third.
    EXPECT_LT(mesh->positions[0], 2.0f);
    // Positions hold three floats per vertex, so size() - 3 is the x of the last vertex. The third
    // rectangle spans x from 19 to 21, the first from -1 to 1.
    EXPECT_GT(mesh->positions[mesh->positions.size() - 3], 18.0f);
}

TEST(ExtrudedAreaSolid, DeclinesAnOffsetAndEvaluatesLater) {
    Model m(solid("0.,0.,1.", "2."));
    auto item = m.decoder.decode_by_id(10);
    ASSERT_TRUE(item);
    auto p = router::processor::builtin_processor(
        core::IfcType(core::IfcType::IfcExtrudedAreaSolid), core::IfcSchema{});
    ASSERT_NE(p, nullptr);
    // With an offset, both entry points must give a result that tests false, even though this
    // solid lowers without trouble when none is passed.
    EXPECT_FALSE(p->lower_owned(*item, m.decoder, TessellationQuality::Medium,
                                router::processor::Offset{1e6, 0, 0}));
    EXPECT_FALSE(p->process_in_rtc_frame(*item, m.decoder, core::IfcSchema{},
                                         TessellationQuality::Medium, {1e6, 0, 0}));
    auto lowered = p->lower_owned(*item, m.decoder, TessellationQuality::Medium, std::nullopt);
    // There are two layers to check: the outer one is what tests false when an offset is declined,
    // and the inner one holds the lowered program that is moved out next.
    ASSERT_TRUE(lowered && *lowered);
    // Construction receives only the lowered program, neither the item nor the decoder, so
    // lowering must already have gathered everything the mesh needs.
    const auto mesh = program::construct::construct(std::move(**lowered));
    ASSERT_TRUE(mesh);
    EXPECT_NEAR(mesh_check::volume::signed_volume(*mesh), 4.0, 1e-6);
}

// shoelace2 yields twice the signed area, hence the halving, and fabs makes the result independent
// of winding. For a 2 by 1 rectangle that is 4 / 2 = 2. Subtracting the holes assumes that they
// lie inside the outer ring and do not overlap.
double region_area(const Profile2D& r) {
    double a = std::fabs(profile::shoelace2(r.outer)) / 2;
    for (const auto& h : r.holes) a -= std::fabs(profile::shoelace2(h)) / 2;
    return a;
}

TEST(ExtrudedAreaSolid, SampleSolidsAreClosedWithAreaTimesDepth) {
    TESSIK_REQUIRE_SHARED_IFC();
    std::size_t solids = 0;
    for (const char* file : {"wall-extruded-solid.ifc", "slab-extruded-solid.ifc",
                             "column-extruded-solid.ifc", "beam-extruded-solid.ifc"}) {
        const std::string text =
            tessik::test::read_file(tessik::test::shared_ifc_dir() / "samples-ifc4x3" / file);
        core::EntityDecoder decoder(text);
        core::parser::EntityScanner scanner(text);
        std::size_t in_file = 0;
        while (const auto record = scanner.next_entity()) {
            if (record->keyword != "IFCEXTRUDEDAREASOLID") continue;
            // The scanner's start and end are positions in the text, which works because the
            // scanner and the decoder were given the same string.
            auto item = decoder.decode_at_with_id(record->id, record->start, record->end);
            ASSERT_TRUE(item) << file;
            profile::ProfileProcessor profiles;
            // Lowering is called apart from evaluation here, so the regions, direction and depth
            // can be read to predict the volume independently of the mesh.
            auto plan =
                extrusion::plan::lower(*item, decoder, TessellationQuality::Medium, profiles);
            ASSERT_TRUE(plan) << file << " #" << record->id << ": " << plan.error().message();
            ASSERT_FALSE(plan->empty);
            double area = 0.0;
            // Summed before evaluate() takes the plan as an rvalue, since that call may move the
            // regions out.
            for (const auto& r : plan->regions) area += region_area(r);
            const auto d = plan->params.direction;
            // The share of the depth that is vertical: 1 for a direction along z, about 0.707 for
            // (1,0,1). Dividing by the length makes the formula hold whether or not the stored
            // direction is normalised.
            const double cosine = d[2] / std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            const double expected = area * plan->params.depth * std::fabs(cosine);
            const auto mesh = std::move(*plan).evaluate();
            ASSERT_TRUE(mesh) << file;
            EXPECT_TRUE(mesh_check::closure::directed_closed_exact(*mesh)) << file;
            const double volume = mesh_check::volume::signed_volume(*mesh);
            // The tolerance is relative, because the sample solids can differ widely in size.
            EXPECT_NEAR(volume, expected, 1e-5 * expected) << file << " #" << record->id;
            std::cout << file << " #" << record->id << ": area " << area << " depth "
                      << plan->params.depth << " volume " << volume << "\n";
            ++in_file;
        }
        // Without this check, a sample file with no extruded solid would pass with nothing tested.
        EXPECT_GT(in_file, 0u) << file;
        solids += in_file;
    }
    EXPECT_GE(solids, 4u);
}

} // namespace

namespace {

// A closed profile of an elliptic arc, a line trimmed against its direction back to the
// origin, and a line out along x: the reversed line must run backwards, or the ring doubles back
// over itself and the prism comes out open.
TEST(ExtrudedAreaSolid, ReversedTrimmedLineKeepsTheProfileClosed) {
    // The ring should run from (1000, 0) along the arc to about (707.1, 353.6), back to the
    // origin, then out to (1000, 0). The line #58 is trimmed from 0 to 790.57, and 790.57 x
    // (0.8944, 0.4472) is the arc's end, so its .F. sense has to make it start there and finish at
    // the origin.
    Model m(
        "#50=IFCCARTESIANPOINT((0.,0.));\n#51=IFCAXIS2PLACEMENT2D(#50,$);\n"
        "#52=IFCELLIPSE(#51,1000.,500.);\n"
        "#53=IFCTRIMMEDCURVE(#52,(IFCPARAMETERVALUE(0.)),(IFCPARAMETERVALUE(0.785398163397448)),"
        ".T.,.PARAMETER.);\n#54=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#53);\n"
        "#55=IFCDIRECTION((0.89442719,0.4472136));\n#56=IFCVECTOR(#55,1.);\n"
        "#57=IFCLINE(#50,#56);\n"
        "#58=IFCTRIMMEDCURVE(#57,(IFCPARAMETERVALUE(0.)),(IFCPARAMETERVALUE(790.569415042095)),"
        ".F.,.PARAMETER.);\n#59=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#58);\n"
        "#60=IFCDIRECTION((1.,0.));\n#61=IFCVECTOR(#60,1.);\n#62=IFCLINE(#50,#61);\n"
        "#63=IFCTRIMMEDCURVE(#62,(IFCPARAMETERVALUE(0.)),(IFCPARAMETERVALUE(1000.)),.T.,"
        ".PARAMETER.);\n#64=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#63);\n"
        "#65=IFCCOMPOSITECURVE((#54,#59,#64),.U.);\n"
        "#66=IFCARBITRARYCLOSEDPROFILEDEF(.AREA.,$,#65);\n#9=IFCDIRECTION((0.,0.,1.));\n"
        "#10=IFCEXTRUDEDAREASOLID(#66,$,#9,2000.);\n");
    const auto mesh = m.mesh(10);
    ASSERT_TRUE(mesh) << mesh.error().message();
    EXPECT_TRUE(mesh_check::closure::directed_closed_exact(*mesh));
    EXPECT_EQ(mesh_check::closure::undirected_defect_count(*mesh), 0u);
    // The elliptic sector up to the parameter pi / 4: a b t / 2, times the depth.
    const double sector = 1000.0 * 500.0 * (M_PI / 4) / 2.0 * 2000.0;
    // The arc is approximated by chords, so the prism falls slightly short of the exact sector;
    // 0.5 percent leaves room for that.
    EXPECT_NEAR(mesh_check::volume::signed_volume(*mesh), sector, 0.005 * sector);
}

// A degree factor written to nine digits leaves a trimmed arc's end 1e-7 of its radius off the
// line it meets; the profile must close over that step wherever in the ring it falls.
TEST(ExtrudedAreaSolid, RoundedDegreeFactorKeepsAQuarterDiscClosed) {
    // These records make the trim values degrees. With the rounded factor, 90 becomes 1.57079637
    // radians, about 4.3e-8 more than pi / 2, which puts the arc's end about 4.3e-6 off in x at
    // radius 100.
    const std::string units = "#20=IFCDIMENSIONALEXPONENTS(0,0,0,0,0,0,0);\n"
                              "#21=IFCSIUNIT(*,.PLANEANGLEUNIT.,$,.RADIAN.);\n"
                              "#22=IFCMEASUREWITHUNIT(IFCPLANEANGLEMEASURE(0.017453293),#21);\n"
                              "#23=IFCCONVERSIONBASEDUNIT(#20,.PLANEANGLEUNIT.,'Degrees',#22);\n"
                              "#24=IFCUNITASSIGNMENT((#23));\n"
                              "#25=IFCPROJECT('2K5TPkrgLCsRWUjW3rhDze',$,$,$,$,$,$,$,#24);\n";
    // The polyline runs (1,101), (1,1), (101,1), and the arc around (1,1) leads from (101,1) back
    // towards (1,101). The arc's start fits the polyline's end; its rounded end is what misses the
    // polyline's first point.
    const std::string sides =
        "#40=IFCCARTESIANPOINT((1.,101.));\n#41=IFCCARTESIANPOINT((1.,1.));\n"
        "#42=IFCCARTESIANPOINT((101.,1.));\n#43=IFCAXIS2PLACEMENT2D(#41,$);\n"
        "#44=IFCCIRCLE(#43,100.);\n"
        "#45=IFCTRIMMEDCURVE(#44,(IFCPARAMETERVALUE(0.)),(IFCPARAMETERVALUE(90.)),.T.,"
        ".PARAMETER.);\n#46=IFCPOLYLINE((#40,#41,#42));\n"
        "#47=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#46);\n"
        "#48=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#45);\n";
    // The step at the ring's closing point, then between two members.
    for (const char* members : {"#47,#48", "#48,#47"}) {
        // With #47 first, the gap lies between the ring's last and first points; with #48 first,
        // it lies where the arc hands over to the polyline.
        Model m(units + sides + "#49=IFCCOMPOSITECURVE((" + members +
                "),.F.);\n#50=IFCARBITRARYCLOSEDPROFILEDEF(.AREA.,$,#49);\n"
                "#9=IFCDIRECTION((0.,0.,1.));\n#10=IFCEXTRUDEDAREASOLID(#50,$,#9,20.);\n");
        const auto mesh = m.mesh(10);
        ASSERT_TRUE(mesh) << members << ": " << mesh.error().message();
        EXPECT_TRUE(mesh_check::closure::directed_closed_exact(*mesh)) << members;
        const double quarter = M_PI * 100.0 * 100.0 / 4.0 * 20.0;
        // One percent allows for the chords that replace the arc, and is far wider than any effect
        // of the tiny step, so the closure check above is the one that guards the joint.
        EXPECT_NEAR(mesh_check::volume::signed_volume(*mesh), quarter, 0.01 * quarter) << members;
    }
}

} // namespace
