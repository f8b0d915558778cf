// Surface-curve and fixed-reference swept area solids: attribute errors, exact volumes along
// straight and bent directrices, the reference that orients the profile (fixed, plane, extruded
// curve) and the cases where it is dropped, and the vertex bound of multi-region sweeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "mesh_check/volume.hpp"
#include "mesh_expectations.hpp"
#include "processors/swept/surface_curve.hpp"
#include "tessik/geometry/program/construct.hpp"

namespace {

using namespace tessik;
using namespace tessik::geometry;
using namespace tessik::geometry::processors;
using tessellation::TessellationQuality;
using tessik::test::expect_closed_outward;

constexpr double PI = std::numbers::pi;

// #1 origin, #2 (10, 0, 0), #3 the straight polyline between them, #4 a 2 x 1 rectangle, #5 +z.
struct Model {
    std::string text;
    core::EntityDecoder decoder;
    explicit Model(const std::string& records)
        : text("ISO-10303-21;\nHEADER;\nFILE_SCHEMA(('IFC4X3'));\nENDSEC;\nDATA;\n"
               "#1=IFCCARTESIANPOINT((0.,0.,0.));\n#2=IFCCARTESIANPOINT((10.,0.,0.));\n"
               "#3=IFCPOLYLINE((#1,#2));\n#4=IFCRECTANGLEPROFILEDEF(.AREA.,$,$,2.,1.);\n"
               "#5=IFCDIRECTION((0.,0.,1.));\n" +
               records + "ENDSEC;\nEND-ISO-10303-21;\n"),
          decoder(text) {}
    Result<Mesh> sweep(std::uint32_t id) {
        auto item = decoder.decode_by_id(id);
        EXPECT_TRUE(item) << id;
        SurfaceCurveSweptAreaSolidProcessor p{core::IfcSchema{}};
        return p.process(*item, decoder, core::IfcSchema{}, TessellationQuality::Medium);
    }
};

struct Extent {
    double lo = INFINITY, hi = -INFINITY;
};
std::array<Extent, 3> extents(const Mesh& m) {
    std::array<Extent, 3> e;
    for (std::size_t i = 0; i + 2 < m.positions.size(); i += 3)
        for (std::size_t a = 0; a < 3; ++a) {
            e[a].lo = std::min<double>(e[a].lo, m.positions[i + a]);
            e[a].hi = std::max<double>(e[a].hi, m.positions[i + a]);
        }
    return e;
}

double volume(const Mesh& m) {
    return mesh_check::volume::signed_volume(m);
}

TEST(SurfaceCurveSweep, AttributeErrors) {
    const struct {
        std::string record;
        std::string message;
    } cases[] = {
        {"#10=IFCFIXEDREFERENCESWEPTAREASOLID();", "SurfaceCurveSweptAreaSolid missing SweptArea"},
        {"#10=IFCFIXEDREFERENCESWEPTAREASOLID($,$,#3,$,$,#5);", "Failed to resolve SweptArea"},
        {"#10=IFCFIXEDREFERENCESWEPTAREASOLID(#4,$);",
         "SurfaceCurveSweptAreaSolid missing Directrix"},
        {"#10=IFCSURFACECURVESWEPTAREASOLID(#4,$,3.,$,$,$);", "Failed to resolve Directrix"},
    };
    for (const auto& c : cases) {
        Model m(c.record + "\n");
        const auto mesh = m.sweep(10);
        ASSERT_FALSE(mesh) << c.record;
        EXPECT_EQ(mesh.error().message(), "Geometry processing error: " + c.message);
    }
}

TEST(SurfaceCurveSweep, StraightFixedReferenceSweepHasTheExtrusionVolume) {
    // The profile's x axis (XDim 2) follows the reference: vertical for +z, across the path in
    // y for +y. A reference along the tangent is dropped and the sweep still closes.
    const struct {
        const char* direction;
        double z_extent;
    } cases[] = {{"0.,0.,1.", 2.0}, {"0.,1.,0.", 1.0}, {"1.,0.,0.", -1.0}};
    for (const auto& c : cases) {
        Model m(std::string("#6=IFCDIRECTION((") + c.direction +
                "));\n#10=IFCFIXEDREFERENCESWEPTAREASOLID(#4,$,#3,$,$,#6);\n");
        const auto mesh = m.sweep(10);
        ASSERT_TRUE(mesh) << mesh.error().message();
        expect_closed_outward(*mesh, c.direction);
        EXPECT_NEAR(volume(*mesh), 20.0, 1e-4) << c.direction;
        const auto e = extents(*mesh);
        EXPECT_NEAR(e[0].lo, 0.0, 1e-6);
        EXPECT_NEAR(e[0].hi, 10.0, 1e-6);
        if (c.z_extent > 0) {
            EXPECT_NEAR(e[2].hi - e[2].lo, c.z_extent, 1e-6) << c.direction;
        }
    }
}

TEST(SurfaceCurveSweep, QuarterCircleMatchesTheTorusSegment) {
    // A 0.4 x 0.2 rectangle about a quarter circle of radius 5: Pappus gives area x arc length.
    for (const char* type : {"IFCFIXEDREFERENCESWEPTAREASOLID", "IFCSURFACECURVESWEPTAREASOLID"}) {
        Model m(std::string("#20=IFCAXIS2PLACEMENT3D(#1,$,$);\n#21=IFCCIRCLE(#20,5.);\n"
                            "#22=IFCTRIMMEDCURVE(#21,(IFCPARAMETERVALUE(0.)),"
                            "(IFCPARAMETERVALUE(1.5707963267948966)),.T.,.PARAMETER.);\n"
                            "#23=IFCRECTANGLEPROFILEDEF(.AREA.,$,$,0.4,0.2);\n"
                            "#24=IFCPLANE(#20);\n#10=") +
                type +
                (std::string(type).starts_with("IFCFIXED") ? "(#23,$,#22,$,$,#5);\n"
                                                           : "(#23,$,#22,$,$,#24);\n"));
        const auto mesh = m.sweep(10);
        ASSERT_TRUE(mesh) << mesh.error().message();
        expect_closed_outward(*mesh, type);
        const double exact = 0.08 * (PI / 2 * 5.0);
        EXPECT_NEAR(volume(*mesh), exact, 0.005 * exact) << type;
        // The plane's normal holds the rectangle's 0.4 side vertical all along the arc.
        const auto e = extents(*mesh);
        EXPECT_NEAR(e[2].hi - e[2].lo, 0.4, 1e-5) << type;
    }
}

TEST(SurfaceCurveSweep, ExtrudedCurveSurfaceGivesPerPointReferences) {
    // The directrix lies on a vertical wall extruded along +z from a polyline along x: the wall's
    // face normal, (0, -1, 0), becomes the profile's x axis, so XDim 2 spans y.
    Model m("#20=IFCPOLYLINE((#1,#2));\n#21=IFCARBITRARYOPENPROFILEDEF(.CURVE.,$,#20);\n"
            "#22=IFCSURFACEOFLINEAREXTRUSION(#21,$,#5,3.);\n"
            "#10=IFCSURFACECURVESWEPTAREASOLID(#4,$,#3,$,$,#22);\n");
    const auto mesh = m.sweep(10);
    ASSERT_TRUE(mesh) << mesh.error().message();
    expect_closed_outward(*mesh);
    const auto e = extents(*mesh);
    EXPECT_NEAR(e[1].hi - e[1].lo, 2.0, 1e-6);
    EXPECT_NEAR(e[2].hi - e[2].lo, 1.0, 1e-6);
}

TEST(SurfaceCurveSweep, UnreadableReferenceKeepsTheItem) {
    // A number where the surface belongs: the item is refused as input, warned about, and still
    // meshed with rotation-minimising frames. A cylinder is no usable reference, silently.
    for (const char* surface : {"5.", "#21"}) {
        Model m(std::string("#20=IFCAXIS2PLACEMENT3D(#1,$,$);\n"
                            "#21=IFCCYLINDRICALSURFACE(#20,2.);\n"
                            "#10=IFCSURFACECURVESWEPTAREASOLID(#4,$,#3,$,$,") +
                surface + ");\n");
        testing::internal::CaptureStderr();
        const auto mesh = m.sweep(10);
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(mesh) << mesh.error().message();
        EXPECT_NEAR(volume(*mesh), 20.0, 1e-4) << surface;
        const auto refused = m.decoder.refused_record_ids();
        const bool number = std::string(surface) == "5.";
        EXPECT_EQ(std::ranges::count(refused, 10u), number ? 1 : 0) << surface;
        EXPECT_EQ(err.find("[tessik][surface_curve] #10: section reference not read (") == 0,
                  number)
            << err;
    }
}

TEST(SurfaceCurveSweep, RoundSectionsNeedNoReference) {
    Model m("#20=IFCCARTESIANPOINT((0.,0.));\n#21=IFCCARTESIANPOINT((0.5,0.));\n"
            "#22=IFCAXIS2PLACEMENT2D(#20,$);\n#23=IFCAXIS2PLACEMENT2D(#21,$);\n"
            "#30=IFCCIRCLEPROFILEDEF(.AREA.,$,$,1.);\n#31=IFCCIRCLEPROFILEDEF(.AREA.,$,#22,1.);\n"
            "#32=IFCCIRCLEHOLLOWPROFILEDEF(.AREA.,$,#22,1.,0.1);\n"
            "#33=IFCCIRCLEPROFILEDEF(.AREA.,$,#23,1.);\n");
    const std::pair<std::uint32_t, bool> cases[] = {
        {30, true}, {31, true}, {32, true}, {33, false}, {4, false}};
    for (const auto& [id, round] : cases) {
        auto area = m.decoder.decode_by_id(id);
        ASSERT_TRUE(area);
        const auto r = swept::surface_curve::section_is_round(*area, m.decoder);
        ASSERT_TRUE(r) << id;
        EXPECT_EQ(*r, round) << id;
    }
}

TEST(SurfaceCurveSweep, ExtrusionNormalsPickTheNearestSegment) {
    namespace sc = swept::surface_curve;
    // An L of two wall segments seen from above: points near each leg take that leg's normal.
    const Vec3d curve[] = {{0, 0, 0}, {10, 0, 0}, {10, 10, 5}};
    const Vec3d points[] = {{2, 1, 7}, {9, 8, -3}};
    const auto normals = sc::plan::extrusion_normals(curve, {0, 0, 2}, points);
    ASSERT_TRUE(normals);
    ASSERT_EQ(normals->size(), 2u);
    EXPECT_NEAR((*normals)[0].y, -1.0, 1e-12);
    EXPECT_NEAR((*normals)[1].x, 1.0, 1e-12);
    // Segments along the direction and a zero direction give nothing.
    const Vec3d vertical[] = {{0, 0, 0}, {0, 0, 4}};
    EXPECT_FALSE(sc::plan::extrusion_normals(vertical, {0, 0, 1}, points));
    EXPECT_FALSE(sc::plan::extrusion_normals(curve, {0, 0, 0}, points));
}

TEST(SurfaceCurveSweep, ManyRegionsAreBoundedOneIsNot) {
    program::construct::SurfaceCurveSweepPlan plan;
    plan.empty = false;
    plan.item_id = 77;
    plan.points = {{0, 0, 0}, {1, 0, 0}};
    Profile2D region;
    for (int i = 0; i < 70000; ++i) {
        const double a = 2 * PI * i / 70000;
        region.outer.push_back({std::cos(a), std::sin(a)});
    }
    plan.regions = {region};
    const auto one = plan.evaluate();
    ASSERT_TRUE(one);
    EXPECT_EQ(one->vertex_count(), 140000u);
    plan.regions = {region, region};
    const auto two = plan.evaluate();
    ASSERT_FALSE(two);
    EXPECT_EQ(two.error().message(), "Geometry processing error: Sweep would place 280000 ring "
                                     "vertices, over 131072, at #77");
}

TEST(SurfaceCurveSweep, LoweredPlanEvaluatesThroughConstruct) {
    Model m("#10=IFCFIXEDREFERENCESWEPTAREASOLID(#4,$,#3,$,$,#5);\n");
    SurfaceCurveSweptAreaSolidProcessor p{core::IfcSchema{}};
    auto item = m.decoder.decode_by_id(10);
    ASSERT_TRUE(item);
    EXPECT_FALSE(p.lower_owned(*item, m.decoder, TessellationQuality::Medium,
                               router::processor::Offset{1, 2, 3}));
    auto lowered = p.lower_owned(*item, m.decoder, TessellationQuality::Medium, std::nullopt);
    ASSERT_TRUE(lowered && *lowered);
    EXPECT_EQ(program::construct::plan_item_type(**lowered), "IfcSurfaceCurveSweptAreaSolid");
    const auto mesh = program::construct::construct(std::move(**lowered));
    ASSERT_TRUE(mesh) << mesh.error().message();
    EXPECT_NEAR(volume(*mesh), 20.0, 1e-4);
}

TEST(SurfaceCurveSweep, CurveSegmentDirectrixIsTrimmedByLength) {
    // One straight IFC4X3 curve segment 100 long: StartParam and EndParam are lengths along it.
    Model m("#20=IFCCARTESIANPOINT((0.,0.));\n#21=IFCDIRECTION((1.,0.));\n"
            "#22=IFCAXIS2PLACEMENT2D(#20,#21);\n#23=IFCVECTOR(#21,1.);\n#24=IFCLINE(#20,#23);\n"
            "#25=IFCCURVESEGMENT(.CONTINUOUS.,#22,IFCLENGTHMEASURE(0.),"
            "IFCLENGTHMEASURE(100.),#24);\n#26=IFCCOMPOSITECURVE((#25),.F.);\n"
            "#10=IFCFIXEDREFERENCESWEPTAREASOLID(#4,$,#26,30.,70.,#5);\n");
    const auto mesh = m.sweep(10);
    ASSERT_TRUE(mesh) << mesh.error().message();
    expect_closed_outward(*mesh);
    const auto e = extents(*mesh);
    EXPECT_NEAR(e[0].lo, 30.0, 1e-4);
    EXPECT_NEAR(e[0].hi, 70.0, 1e-4);
    EXPECT_NEAR(volume(*mesh), 80.0, 1e-3);
}

} // namespace
