// Surfaces of linear extrusion as items: the ribbon's vertices and triangles, the refusals of
// the attributes and the curve walk (unsupported curves, off-plane points, cycles), composite
// curves joined with reversed segments, and the relative-to-centre offset.
#include <gtest/gtest.h>

#include <string>

#include "processors/surface.hpp"
#include "tessik/geometry/program/construct.hpp"

namespace {

using namespace tessik;
using namespace tessik::geometry;
using namespace tessik::geometry::processors;
using tessellation::TessellationQuality;

// #1 (0, 0), #2 (10, 0), #3 (10, 5), #4 the polyline through them, #5 +z, #6 an open profile of
// #4.
struct Model {
    // The constructor builds decoder from text, and members are initialised in the order they are
    // declared, so text has to stay first.
    std::string text;
    core::EntityDecoder decoder;
    // Adds the test's records after the shared ones. Ids 1 to 6 are taken, so a test numbers its
    // own from 10 upwards, and its records end with a newline so that the section's end starts on
    // its own line.
    explicit Model(const std::string& records)
        : text("ISO-10303-21;\nHEADER;\nFILE_SCHEMA(('IFC4X3'));\nENDSEC;\nDATA;\n"
               "#1=IFCCARTESIANPOINT((0.,0.));\n#2=IFCCARTESIANPOINT((10.,0.));\n"
               "#3=IFCCARTESIANPOINT((10.,5.));\n#4=IFCPOLYLINE((#1,#2,#3));\n"
               "#5=IFCDIRECTION((0.,0.,1.));\n#6=IFCARBITRARYOPENPROFILEDEF(.CURVE.,$,#4);\n" +
               records + "ENDSEC;\nEND-ISO-10303-21;\n"),
          decoder(text) {}
    // Runs the processor on one item and hands back the result unopened, so a test can look at
    // either the mesh or the error. Without an offset the vertices stay in model coordinates.
    Result<Mesh> mesh(std::uint32_t id,
                      const std::optional<router::processor::Offset>& offset = std::nullopt) {
        auto item = decoder.decode_by_id(id);
        EXPECT_TRUE(item) << id;
        SurfaceOfLinearExtrusionProcessor p;
        return p.process_rebased(*item, decoder, offset);
    }
};

TEST(LinearExtrusionSurface, RibbonOfOneQuadPerSegment) {
    // The two surfaces share the profile and the direction and differ in depth, written as a real
    // in one and as an integer in the other.
    Model m("#10=IFCSURFACEOFLINEAREXTRUSION(#6,$,#5,3.);\n"
            "#11=IFCSURFACEOFLINEAREXTRUSION(#6,$,#5,2);\n");
    const auto mesh = m.mesh(10);
    ASSERT_TRUE(mesh) << mesh.error().message();
    // The three profile points occur twice, as a base row 0 to 2 and a raised row 3 to 5.
    EXPECT_EQ(mesh->vertex_count(), 6u);
    // With n = 3 points per row, segment i gives the triangles (i, i+1, i+n) and (i+1, i+1+n,
    // i+n). For i = 1 that is 1, 2, 4 and 2, 5, 4. The point shared by both segments is not
    // duplicated.
    EXPECT_EQ(mesh->indices, (std::vector<std::uint32_t>{0, 1, 3, 1, 4, 3, 1, 2, 4, 2, 5, 4}));
    // The processor leaves the normals to others.
    EXPECT_TRUE(mesh->normals.empty());
    EXPECT_EQ(mesh->in_rtc_frame, 0);
    // The raised row is the base moved along +z by the depth.
    for (std::size_t v = 3; v < 6; ++v) EXPECT_FLOAT_EQ(mesh->positions[3 * v + 2], 3.0f);
    // Vertex 5 is the last profile point, (10, 5), in the raised row.
    EXPECT_FLOAT_EQ(mesh->positions[3 * 5 + 0], 10.0f);
    EXPECT_FLOAT_EQ(mesh->positions[3 * 5 + 1], 5.0f);
    // An integer depth is a length like any other.
    const auto integer = m.mesh(11);
    ASSERT_TRUE(integer) << integer.error().message();
    EXPECT_FLOAT_EQ(integer->positions[3 * 3 + 2], 2.0f);
}

TEST(LinearExtrusionSurface, AttributeAndCurveErrors) {
    // The rows go through the attributes in order, then through the curve. A few need their
    // geometry to be followed: a line along x swept along x covers no area although the depth is
    // valid, and in the last row segment #20 has the composite #21 as its parent, which in turn
    // lists #20, so the walk has to notice that it is back at #21.
    const struct {
        std::string records;
        // Holds the text after the common error prefix, which the loop puts in front. The wording
        // is compared in full, so changing a message in the processor means changing it here.
        std::string message;
    } cases[] = {
        {"#10=IFCSURFACEOFLINEAREXTRUSION();", "SurfaceOfLinearExtrusion missing SweptCurve"},
        {"#10=IFCSURFACEOFLINEAREXTRUSION(5.,$,#5,3.);",
         "Expected entity reference for SweptCurve"},
        {"#10=IFCSURFACEOFLINEAREXTRUSION(#6,$,$,3.);",
         "SurfaceOfLinearExtrusion missing ExtrudedDirection"},
        {"#10=IFCSURFACEOFLINEAREXTRUSION(#6,$,#5,$);", "SurfaceOfLinearExtrusion missing Depth"},
        {"#10=IFCSURFACEOFLINEAREXTRUSION(#6,$,#5,0.);",
         "SurfaceOfLinearExtrusion Depth 0 is not a positive length"},
        {"#10=IFCSURFACEOFLINEAREXTRUSION(#6,$,#5,-2.5);",
         "SurfaceOfLinearExtrusion Depth -2.5 is not a positive length"},
        {"#20=IFCDIRECTION((1.,0.,0.));\n#21=IFCPOLYLINE((#1,#2));\n"
         "#22=IFCARBITRARYOPENPROFILEDEF(.CURVE.,$,#21);\n"
         "#10=IFCSURFACEOFLINEAREXTRUSION(#22,$,#20,1.);",
         "SurfaceOfLinearExtrusion sweeps no area"},
        {"#20=IFCDIRECTION((0.,0.,0.));\n#10=IFCSURFACEOFLINEAREXTRUSION(#6,$,#20,1.);",
         "SurfaceOfLinearExtrusion ExtrudedDirection has zero length"},
        {"#20=IFCPOLYLINE((#1));\n#21=IFCARBITRARYOPENPROFILEDEF(.CURVE.,$,#20);\n"
         "#10=IFCSURFACEOFLINEAREXTRUSION(#21,$,#5,1.);",
         "SurfaceOfLinearExtrusion SweptCurve has 1 point(s)"},
        {"#20=IFCAXIS2PLACEMENT2D(#1,$);\n#21=IFCCIRCLE(#20,1.);\n"
         "#22=IFCARBITRARYOPENPROFILEDEF(.CURVE.,$,#21);\n"
         "#10=IFCSURFACEOFLINEAREXTRUSION(#22,$,#5,1.);",
         "SurfaceOfLinearExtrusion SweptCurve: unsupported curve IfcCircle"},
        {"#20=IFCCARTESIANPOINT((1.,2.,0.5));\n#21=IFCPOLYLINE((#1,#20));\n"
         "#22=IFCARBITRARYOPENPROFILEDEF(.CURVE.,$,#21);\n"
         "#10=IFCSURFACEOFLINEAREXTRUSION(#22,$,#5,1.);",
         "Polyline point #20 lies off the profile plane (z = 0.5)"},
        {"#20=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#21);\n"
         "#21=IFCCOMPOSITECURVE((#20),.F.);\n#22=IFCARBITRARYOPENPROFILEDEF(.CURVE.,$,#21);\n"
         "#10=IFCSURFACEOFLINEAREXTRUSION(#22,$,#5,1.);",
         "Cyclic curve reference at #21"},
    };
    for (const auto& c : cases) {
        // A new model per row lets the rows reuse the ids #10 and #20 without clashing.
        Model m(c.records + "\n");
        const auto mesh = m.mesh(10);
        // The records are printed on failure, as they are what tells the rows apart.
        ASSERT_FALSE(mesh) << c.records;
        EXPECT_EQ(mesh.error().message(), "Geometry processing error: " + c.message) << c.records;
    }
}

TEST(LinearExtrusionSurface, CompositeSegmentsJoinAndReverse) {
    // The second segment runs backwards from (10, 5) to (10, 0): reversed, it continues the
    // first, and the shared point occurs once.
    Model m("#20=IFCPOLYLINE((#1,#2));\n#21=IFCPOLYLINE((#3,#2));\n"
            "#22=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#20);\n"
            "#23=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.F.,#21);\n"
            "#24=IFCCOMPOSITECURVE((#22,#23),.F.);\n"
            "#25=IFCARBITRARYOPENPROFILEDEF(.CURVE.,$,#24);\n");
    // The call takes the profile's id, not that of the curve inside it, and needs no processor
    // object.
    const auto points = SurfaceOfLinearExtrusionProcessor::get_profile_curve_points(25, m.decoder);
    ASSERT_TRUE(points) << points.error().message();
    // Two segments of two points each give three points, in the same order as the plain polyline
    // #4.
    EXPECT_EQ(*points, (std::vector<Vec2d>{{0, 0}, {10, 0}, {10, 5}}));
}

TEST(LinearExtrusionSurface, OffsetIsTakenOffInDoubles) {
    // The placement moves the ribbon to x = 1000.5, so its first vertex is 0.5 from the offset
    // used below.
    Model m("#20=IFCCARTESIANPOINT((1000.5,2.,0.));\n#21=IFCAXIS2PLACEMENT3D(#20,$,$);\n"
            "#10=IFCSURFACEOFLINEAREXTRUSION(#6,#21,#5,3.);\n");
    // The offset is subtracted before the coordinates become f32. Near 1000000 neighbouring f32
    // values are 0.0625 apart, so subtracting afterwards would keep that rounding in the small
    // result.
    const auto mesh = m.mesh(10, router::processor::Offset{1000, 0, 0});
    ASSERT_TRUE(mesh) << mesh.error().message();
    // The flag tells users of the mesh that its positions are relative to the offset. It goes with
    // the vertices: without an offset it was 0 above.
    EXPECT_EQ(mesh->in_rtc_frame, 1);
    EXPECT_FLOAT_EQ(mesh->positions[0], 0.5f);
    EXPECT_FLOAT_EQ(mesh->positions[1], 2.0f);
    auto item = m.decoder.decode_by_id(10);
    ASSERT_TRUE(item);
    // The first vertex is given in placed model coordinates, as doubles and with no offset taken
    // off, so it reads 1000.5 where the mesh holds 0.5.
    const auto first = SurfaceOfLinearExtrusionProcessor::first_vertex(*item, m.decoder);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, (std::array<double, 3>{1000.5, 2.0, 0.0}));
    // Through the geometry program the offset travels with the plan.
    SurfaceOfLinearExtrusionProcessor p;
    auto lowered = p.lower_owned(*item, m.decoder, TessellationQuality::Medium,
                                 router::processor::Offset{1000, 0, 0});
    // The result can fail, and it can also succeed with no plan inside; both layers are checked
    // before the plan is moved out.
    ASSERT_TRUE(lowered && *lowered);
    const auto built = program::construct::construct(std::move(**lowered));
    ASSERT_TRUE(built) << built.error().message();
    // The planned route must give exactly the positions of the direct one, so this compares them
    // without a tolerance.
    EXPECT_EQ(built->positions, mesh->positions);
    EXPECT_EQ(built->in_rtc_frame, 1);
}

} // namespace
