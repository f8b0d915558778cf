// Shell- and face-based surface models: item errors with each processor's texts, the deferred
// error after the faces before it, polygonal and advanced faces in one mesh, dropped and noted
// faces, the captured notes replayed when a plan is evaluated later, offsets, and the samples.
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <string>

#include "ifc_model.hpp"
#include "mesh_check/volume.hpp"
#include "processors/capture.hpp"
#include "processors/surface_model.hpp"
#include "sample_routes.hpp"
#include "tessik/core/parser/scanner.hpp"
#include "tessik/geometry/program/construct.hpp"
#include "test_support.hpp"

namespace {

using namespace tessik;
using namespace tessik::geometry;
using namespace tessik::geometry::processors;
using T = core::IfcType;
using Q = tessellation::TessellationQuality;

// Corners #1..#4 of the unit square at z = 0, its loop #5, bound #6 and face #7; a bilinear
// B-spline patch #8 over the same square with the advanced face #9 (63 grid vertices).
const std::string FACES =
    "#1=IFCCARTESIANPOINT((0.,0.,0.));\n"
    "#2=IFCCARTESIANPOINT((1.,0.,0.));\n"
    "#3=IFCCARTESIANPOINT((1.,1.,0.));\n"
    "#4=IFCCARTESIANPOINT((0.,1.,0.));\n"
    "#5=IFCPOLYLOOP((#1,#2,#3,#4));\n"
    "#6=IFCFACEOUTERBOUND(#5,.T.);\n"
    "#7=IFCFACE((#6));\n"
    "#8=IFCBSPLINESURFACEWITHKNOTS(1,1,((#1,#4),(#2,#3)),.UNSPECIFIED.,.F.,.F.,"
    ".F.,(2,2),(2,2),(0.,1.),(0.,1.),.UNSPECIFIED.);\n"
    "#9=IFCADVANCEDFACE((),#8,.T.);\n";

// Each helper builds a new processor, so nothing carries over between calls except the decoder of
// this model and the notes kept by capture, which tests clear themselves.
struct Model : tessik::test::IfcModel {
    using IfcModel::IfcModel;
    // With an offset the mesh comes from process_in_rtc_frame, whose return value has to be
    // unwrapped once before it is the same Result<Mesh> that process gives.
    Result<Mesh> shells(std::uint32_t id, std::optional<router::processor::Offset> offset = {}) {
        ShellBasedSurfaceModelProcessor p;
        if (offset) return *p.process_in_rtc_frame(get(id), decoder, {}, Q::Medium, *offset);
        return p.process(get(id), decoder, {}, Q::Medium);
    }
    Result<Mesh> faces(std::uint32_t id) {
        FaceBasedSurfaceModelProcessor p;
        return p.process(get(id), decoder, {}, Q::Medium);
    }
};

TEST(SurfaceModel, ItemErrorsUseEachProcessorsTexts) {
    // For each processor one record has no attributes at all and the other has a single reference
    // where a list belongs. The two mistakes have different texts, and the texts differ between
    // the processors too.
    Model m(FACES + "#20=IFCSHELLBASEDSURFACEMODEL();\n#21=IFCSHELLBASEDSURFACEMODEL(#7);\n"
                    "#22=IFCFACEBASEDSURFACEMODEL();\n#23=IFCFACEBASEDSURFACEMODEL(#7);\n");
    EXPECT_EQ(m.shells(20).error().message(),
              "Geometry processing error: ShellBasedSurfaceModel missing SbsmBoundary");
    EXPECT_EQ(m.shells(21).error().message(), "Geometry processing error: Expected shell list");
    EXPECT_EQ(m.faces(22).error().message(),
              "Geometry processing error: FaceBasedSurfaceModel missing FbsmFaces");
    EXPECT_EQ(m.faces(23).error().message(), "Geometry processing error: Expected face set list");
    EXPECT_EQ(ShellBasedSurfaceModelProcessor{}.supported_types(),
              (std::vector{T(T::IfcShellBasedSurfaceModel)}));
    EXPECT_EQ(FaceBasedSurfaceModelProcessor{}.supported_types(),
              (std::vector{T(T::IfcFaceBasedSurfaceModel)}));
}

TEST(SurfaceModel, NonReferenceEndsTheWalkAfterTheFacesBefore) {
    // #30's second face has a point that is not in the file: IfcFace noted. #31 is never read:
    // its IfcFaceSurface would be noted too.
    Model m(FACES + "#10=IFCPOLYLOOP((#1,#2,#999));\n#11=IFCFACEOUTERBOUND(#10,.T.);\n"
                    "#12=IFCFACE((#11));\n#13=IFCFACESURFACE((#11),#8,.T.);\n"
                    "#30=IFCOPENSHELL((#7,#12));\n#31=IFCOPENSHELL((#13));\n"
                    "#40=IFCSHELLBASEDSURFACEMODEL((#30,'x',#31));\n");
    // The notes live outside the model and the plan, so what an earlier test left behind would
    // show up in the comparisons below.
    capture::clear_records();
    auto plan = surface_model_plan::lower(m.get(40), m.decoder, Q::Medium, std::nullopt,
                                          surface_model_plan::SHELL_BASED);
    // Lowering succeeds although the shell list contains the string 'x'. The error is stored in
    // the plan and comes out of evaluate, so a caller cannot take a lowered plan as proof of a
    // good item.
    ASSERT_TRUE(plan.has_value());
    // Both entries come from #30: #7 and the unreadable #12. A dropped face keeps its place in the
    // list with an empty face and its own diagnostics, which is how its note can be replayed in
    // order later.
    ASSERT_EQ(plan->faces.size(), 2u);
    EXPECT_EQ(plan->faces[1].face_id, 12u);
    EXPECT_FALSE(plan->faces[1].face.has_value());
    EXPECT_EQ(plan->faces[1].diagnostics.refused_types, (std::vector{T(T::IfcFace)}));
    // The scope set the note aside; evaluation replays it.
    EXPECT_TRUE(capture::face_refused().empty());
    // Evaluation consumes the plan, so everything that is checked on its faces has to be read
    // before this move.
    const auto mesh = std::move(*plan).evaluate();
    ASSERT_FALSE(mesh.has_value());
    EXPECT_EQ(mesh.error().message(),
              "Geometry processing error: Expected entity reference for shell");
    // The note of #12 is replayed even though evaluation ends in an error. A single entry also
    // shows that the walk stopped at 'x', since #13 in the shell after it would have added
    // IfcFaceSurface.
    EXPECT_EQ(capture::face_refused(), (std::vector{T(T::IfcFace)}));
}

TEST(SurfaceModel, PolygonAndAdvancedFacesMeshInFaceOrder) {
    // The second set lists the same two faces in reverse, so the expected vertex blocks are 4, 63,
    // 63 and 4. A mesh that gathered polygons first and grids afterwards would pass the count but
    // fail the index checks.
    Model m(FACES + "#30=IFCCONNECTEDFACESET((#7,#9));\n#31=IFCCLOSEDSHELL((#9,#7));\n"
                    "#40=IFCFACEBASEDSURFACEMODEL((#30,#31));\n");
    capture::clear_records();
    const auto mesh = m.faces(40);
    ASSERT_TRUE(mesh.has_value()) << mesh.error().message();
    ASSERT_EQ(mesh->vertex_count(), 2 * (4 + 63u));
    EXPECT_EQ(mesh->in_rtc_frame, 0);
    // Polygon (4 vertices, 2 triangles), grid, grid, polygon.
    EXPECT_EQ(mesh->indices[0], 0u);
    // The first polygon uses indices 0 to 5, so 6 to 11 are the first two triangles of the first
    // grid. Their vertices must lie in 4 to 66, which proves that the grid's own indices were
    // moved past the polygon's vertices.
    for (std::size_t i = 6; i < 12; ++i) {
        EXPECT_GE(mesh->indices[i], 4u);
        EXPECT_LT(mesh->indices[i], 4 + 63u);
    }
    const std::size_t n = mesh->indices.size();
    // The last six indices are the second polygon. Its vertices start after one polygon and two
    // grids, at 4 + 126 = 130, and end at 133.
    for (std::size_t i = n - 6; i < n; ++i) EXPECT_GE(mesh->indices[i], 4 + 2 * 63u);
    // Both kinds cover the unit square: twice its area each.
    double area = 0;
    // Half the length of the cross product is a triangle's area without a sign, so faces wound in
    // opposite directions cannot cancel out. Two sets of two unit squares give 4.
    for (std::size_t i = 0; i < n; i += 3) {
        const auto p = [&](std::uint32_t k) {
            return Vec3d{mesh->positions[3 * k], mesh->positions[3 * k + 1],
                         mesh->positions[3 * k + 2]};
        };
        area += 0.5 * length(cross(p(mesh->indices[i + 1]) - p(mesh->indices[i]),
                                   p(mesh->indices[i + 2]) - p(mesh->indices[i])));
    }
    EXPECT_NEAR(area, 4.0, 1e-4);
    EXPECT_TRUE(capture::face_refused().empty());
}

TEST(SurfaceModel, DroppedFacesAndWhatTheyNote) {
    // A case supplies the records behind #12 and the types expected in the notes afterwards. The
    // shell is the same for all of them: the good face #7, then #12.
    struct Case {
        const char* name;
        std::string records; // the face #12
        std::vector<T> noted;
    };
    // In the second and third case #12 also has the good bound #6, yet the whole face is dropped:
    // one unreadable bound is enough. The cases without a note show that a face can vanish from
    // the mesh without leaving a trace in capture.
    const Case cases[] = {
        {"bounds of two points: dropped silently",
         "#10=IFCPOLYLOOP((#1,#2));\n#11=IFCFACEOUTERBOUND(#10,.T.);\n#12=IFCFACE((#11,#11));\n",
         {}},
        {"unreadable point: dropped, noted",
         "#10=IFCPOLYLOOP((#1,#2,#3,#998));\n#11=IFCFACEBOUND(#10,.T.);\n"
         "#12=IFCFACE((#6,#11));\n",
         {T(T::IfcFace)}},
        {"bound that is no bound: noted with the face's own type",
         "#12=IFCFACESURFACE((#6,#1),#8,.T.);\n",
         {T(T::IfcFaceSurface)}},
        {"empty bound list: dropped silently", "#12=IFCFACE(());\n", {}},
        {"face that is not in the file", "", {}},
        {"advanced face on a surface without a lowering: nothing noted",
         "#10=IFCCURVEBOUNDEDPLANE(#8,#8,());\n#12=IFCADVANCEDFACE((),#10,.T.);\n",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Model m(FACES + c.records +
                "#30=IFCOPENSHELL((#7,#12));\n"
                "#40=IFCSHELLBASEDSURFACEMODEL((#30));\n");
        capture::clear_records();
        const auto mesh = m.shells(40);
        ASSERT_TRUE(mesh.has_value()) << mesh.error().message();
        // These four vertices belong to #7. A dropped neighbour is not an error for the item and
        // must not add vertices of its own.
        EXPECT_EQ(mesh->vertex_count(), 4u);
        EXPECT_EQ(capture::face_refused(), c.noted);
    }
}

TEST(SurfaceModel, AFailedPointReadLeavesOtherLoopsIntact) {
    // The failed loop read #1 and #2 before #999; the next face shares them and still meshes.
    Model m(FACES + "#10=IFCPOLYLOOP((#1,#2,#999));\n#11=IFCFACEOUTERBOUND(#10,.T.);\n"
                    "#12=IFCFACE((#11));\n#30=IFCOPENSHELL((#12,#7,#12));\n"
                    "#40=IFCSHELLBASEDSURFACEMODEL((#30));\n");
    capture::clear_records();
    const auto mesh = m.shells(40);
    ASSERT_TRUE(mesh.has_value());
    // #12 stands both before and after #7, so a partly read loop could spoil the good face from
    // either side. Four vertices mean that nothing of #1 and #2 from the failed reads reached the
    // mesh.
    EXPECT_EQ(mesh->vertex_count(), 4u);
    // Float 3 is the x of the second vertex, which is corner #2 at x = 1. Leftover points from the
    // failed loop would shift the corners and change it.
    EXPECT_EQ(mesh->positions[3], 1.0f);
    // The face is listed twice in the shell but its type is expected once.
    EXPECT_EQ(capture::face_refused(), (std::vector{T(T::IfcFace)}));
}

TEST(SurfaceModel, OwnedPlanReplaysNotesAndKeepsTheOffset) {
    Model m(FACES + "#10=IFCPOLYLOOP((#1,#2,#999));\n#11=IFCFACEOUTERBOUND(#10,.T.);\n"
                    "#12=IFCFACE((#11));\n#30=IFCOPENSHELL((#12,#7,#9));\n"
                    "#40=IFCSHELLBASEDSURFACEMODEL((#30));\n");
    ShellBasedSurfaceModelProcessor p;
    capture::clear_records();
    auto owned =
        p.lower_owned(m.get(40), m.decoder, Q::Medium, router::processor::Offset{0.5, 0.0, -1.0});
    // There are two layers: the outer result tells whether lowering failed, the inner one whether
    // there is a plan at all. Both must hold before the double dereference below.
    ASSERT_TRUE(owned.has_value() && owned->has_value());
    EXPECT_TRUE(capture::face_refused().empty());
    // The type is read before construct, because the plan is moved away there.
    EXPECT_EQ(program::construct::plan_item_type(**owned), "IfcShellBasedSurfaceModel");
    const auto mesh = program::construct::construct(std::move(**owned));
    ASSERT_TRUE(mesh.has_value()) << mesh.error().message();
    EXPECT_EQ(capture::face_refused(), (std::vector{T(T::IfcFace)}));
    EXPECT_EQ(mesh->in_rtc_frame, 1);
    // #12 adds nothing, so the polygon of #7 has vertices 0 to 3 and the grid of #9 has the 63
    // after them.
    ASSERT_EQ(mesh->vertex_count(), 4 + 63u);
    // Both kinds of face are shifted by the offset.
    EXPECT_EQ(mesh->positions[0], -0.5f);
    // The offset is subtracted: z is 0 - (-1) = 1, as x is 0 - 0.5 = -0.5. Float 12 below is the x
    // of vertex 4, the first one of the grid.
    EXPECT_EQ(mesh->positions[2], 1.0f);
    EXPECT_EQ(mesh->positions[3 * 4], -0.5f);
    EXPECT_EQ(mesh->positions[3 * 4 + 2], 1.0f);
}

TEST(SurfaceModelSamples, SurfaceModelIsTheTwoCubicMetreBox) {
    TESSIK_REQUIRE_SHARED_IFC();
    const auto parts = tessik::test::sample_parts("surface-model.ifc");
    ASSERT_EQ(parts.size(), 1u);
    // The absolute value makes this a check of size alone; a box wound inside out would pass it as
    // well.
    EXPECT_NEAR(std::fabs(mesh_check::volume::signed_volume(parts.front())), 2.0, 1e-6);
}

TEST(SurfaceModelSamples, EverySurfaceModelMeshesOrFailsWithItsError) {
    TESSIK_REQUIRE_SHARED_IFC();
    std::size_t items = 0, meshed = 0, triangles = 0;
    for (const char* folder : {"samples-ifc4x3", "real-models", "geometry-cases"}) {
        for (const auto& path : tessik::test::shared_ifc_files(folder)) {
            const std::string text = tessik::test::read_file(path);
            // A quick text search skips files without such an item before a decoder is built. It
            // may let through a file where the word stands elsewhere, which the keyword tests in
            // the loop sort out.
            if (text.find("SURFACEMODEL") == std::string::npos) continue;
            core::EntityDecoder decoder(text);
            core::parser::EntityScanner scanner(text);
            while (const auto record = scanner.next_entity()) {
                const bool shells =
                    tessik::test::keyword_is(record->keyword, "IFCSHELLBASEDSURFACEMODEL");
                if (!shells &&
                    !tessik::test::keyword_is(record->keyword, "IFCFACEBASEDSURFACEMODEL"))
                    continue;
                ++items;
                const std::string where =
                    path.filename().string() + " #" + std::to_string(record->id);
                auto item = decoder.decode_at_with_id(record->id, record->start, record->end);
                ASSERT_TRUE(item.has_value()) << where;
                capture::clear_records();
                const Result<Mesh> mesh =
                    shells
                        ? ShellBasedSurfaceModelProcessor{}.process(*item, decoder, {}, Q::Medium)
                        : FaceBasedSurfaceModelProcessor{}.process(*item, decoder, {}, Q::Medium);
                // An item that returns an error ends the whole test here, with its file and number
                // in the output. A mesh without triangles is accepted and only printed further
                // down.
                ASSERT_TRUE(mesh.has_value()) << where << ": " << mesh.error().message();
                for (std::uint32_t i : mesh->indices) ASSERT_LT(i, mesh->vertex_count()) << where;
                for (float v : mesh->positions) ASSERT_TRUE(std::isfinite(v)) << where;
                if (mesh->triangle_count() > 0)
                    ++meshed;
                else
                    std::cout << where << ": no triangles\n";
                triangles += mesh->triangle_count();
            }
        }
    }
    std::cout << "surface models: " << items << "\nmeshed: " << meshed
              << "\ntriangles: " << triangles << "\n";
    // Without this minimum the test would also pass when the folders yield no files and the loop
    // body never runs.
    EXPECT_GT(items, 50u);
}

} // namespace
