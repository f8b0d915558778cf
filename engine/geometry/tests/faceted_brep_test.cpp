// IfcFacetedBrep: lowering of shells, faces and bounds (outer-bound choice, orientation, short,
// unreadable and non-finite loops), the per-face shortcuts and the general triangulation, the
// parallel evaluation in face order, the relative-to-centre offset, and the sample B-reps
// closed and outward with their volumes.
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <string>

#include "ifc_model.hpp"
#include "mesh_check/volume.hpp"
#include "processors/capture.hpp"
#include "processors/faceted_brep.hpp"
#include "sample_products.hpp"
#include "tessik/core/parser/scanner.hpp"
#include "tessik/geometry/mesh_check/closure.hpp"
#include "tessik/geometry/router/router.hpp"
#include "test_support.hpp"

namespace {

using namespace tessik;
using namespace tessik::geometry;
using namespace tessik::geometry::processors;
using T = core::IfcType;

// Gives a test two ways into the same B-rep: mesh() runs the whole processor, while plan() stops
// after lowering, so the loops can be checked before any triangulation.
struct Model : tessik::test::IfcModel {
    using IfcModel::IfcModel;
    Result<Mesh> mesh(std::uint32_t id) {
        FacetedBrepProcessor p;
        return p.process(get(id), decoder, core::IfcSchema{}, TessellationQuality::Medium);
    }
    // Lowers with no offset, so the plan's points can be compared directly with the coordinates
    // written in the records.
    Result<FacetedBrepPlan> plan(std::uint32_t id) {
        return faceted_plan::lower(get(id), decoder, std::nullopt);
    }
};

// The ASSERT macros return from this helper alone, not from the test that called it. A caller
// therefore goes on after a bad index or value, with the failure recorded.
void expect_finite(const Mesh& mesh) {
    EXPECT_EQ(mesh.indices.size() % 3, 0u);
    for (std::uint32_t i : mesh.indices) ASSERT_LT(i, mesh.vertex_count());
    for (float v : mesh.positions) ASSERT_TRUE(std::isfinite(v));
    for (float v : mesh.normals) ASSERT_TRUE(std::isfinite(v));
}

// The unit cube's corners #1..#8 (#1 + x + 2y + 4z) and its six outward quads: loops #11..#16,
// outer bounds #21..#26, faces #31..#36, shell #40 and the B-rep #41. `extra_faces` joins the
// shell's face list.
std::string cube(const std::string& extra_faces = "", const std::string& records = "",
                 const std::string& keyword = "IFCFACETEDBREP") {
    std::string s;
    // The three low bits of id - 1 are x, y and z. For #6, k is 5, binary 101, which gives the
    // point (1, 0, 1).
    for (int id = 1; id <= 8; ++id) {
        const int k = id - 1;
        s += "#" + std::to_string(id) + "=IFCCARTESIANPOINT((" + std::to_string(k & 1) + ".," +
             std::to_string((k >> 1) & 1) + ".," + std::to_string((k >> 2) & 1) + ".));\n";
    }
    // In order these are z = 0, z = 1, y = 0, y = 1, x = 0 and x = 1. Each is wound
    // counter-clockwise seen from outside, so two neighbouring faces run their shared edge in
    // opposite directions. Turning one loop round would break both the closure check and the
    // volume.
    const char* loops[] = {"#1,#3,#4,#2", "#5,#6,#8,#7", "#1,#2,#6,#5",
                           "#3,#7,#8,#4", "#1,#5,#7,#3", "#2,#4,#8,#6"};
    std::string faces;
    for (int f = 0; f < 6; ++f) {
        const std::string n = std::to_string(f + 1);
        s += "#1" + n + "=IFCPOLYLOOP((" + loops[f] + "));\n";
        s += "#2" + n + "=IFCFACEOUTERBOUND(#1" + n + ",.T.);\n";
        s += "#3" + n + "=IFCFACE((#2" + n + "));\n";
        // The separating comma is written before each face but the first, so text passed as
        // extra_faces has to start with its own comma, as in ",#60".
        faces += (f ? ",#3" : "#3") + n;
    }
    s += "#40=IFCCLOSEDSHELL((" + faces + extra_faces + "));\n";
    // A keyword other than IFCFACETEDBREP gets a second attribute, an empty list, so the voided
    // form describes the same solid as the plain one.
    s += "#41=" + keyword + "(#40" + (keyword == "IFCFACETEDBREP" ? "" : ",()") + ");\n";
    // The extra records follow the cube's, so their ids must stay clear of #1 to #8, #11 to #16,
    // #21 to #26, #31 to #36, #40 and #41.
    return s + records;
}

TEST(FacetedBrep, UnitCubeIsClosedOutwardWithVolumeOne) {
    for (const char* keyword : {"IFCFACETEDBREP", "IFCFACETEDBREPWITHVOIDS"}) {
        Model m(cube("", "", keyword));
        // Refusals are gathered outside the mesh, so notes from earlier work have to be cleared
        // before the check that this run left none.
        capture::clear_records();
        const auto mesh = m.mesh(41);
        ASSERT_TRUE(mesh) << mesh.error().message();
        expect_finite(*mesh);
        // Six quads of two triangles give 12, and four corners for each of the six faces give 24:
        // vertices are not shared between faces. The closure check below must therefore pair edges
        // by position, not by index.
        EXPECT_EQ(mesh->triangle_count(), 12u);
        EXPECT_EQ(mesh->vertex_count(), 24u);
        EXPECT_TRUE(mesh_check::closure::directed_closed_exact(*mesh));
        EXPECT_NEAR(mesh_check::volume::signed_volume(*mesh), 1.0, 1e-12);
        EXPECT_EQ(mesh->in_rtc_frame, 0);
        // The processor leaves the normals empty, so the loop over normals in expect_finite has
        // nothing to visit for this mesh.
        EXPECT_TRUE(mesh->normals.empty());
        EXPECT_TRUE(capture::face_refused().empty());
    }
}

// The cases go one step deeper each time: no attribute, a null one, a reference to no record, then
// a shell whose face list is empty or null. The last three end in the same message, and each fails
// the whole item instead of giving an empty mesh.
TEST(FacetedBrep, LoweringErrorsFailTheItem) {
    const struct {
        const char* records;
        const char* message;
    } cases[] = {
        {"#50=IFCFACETEDBREP();\n", "FacetedBrep missing Outer shell"},
        {"#50=IFCFACETEDBREP($);\n", "Expected entity ref for Outer shell"},
        {"#50=IFCFACETEDBREP(#999);\n", "Failed to get faces from ClosedShell"},
        {"#50=IFCFACETEDBREP(#51);\n#51=IFCCLOSEDSHELL(());\n",
         "Failed to get faces from ClosedShell"},
        {"#50=IFCFACETEDBREP(#51);\n#51=IFCCLOSEDSHELL($);\n",
         "Failed to get faces from ClosedShell"},
    };
    for (const auto& c : cases) {
        Model m(c.records);
        const auto mesh = m.mesh(50);
        ASSERT_FALSE(mesh) << c.records;
        // The expected text is the case's message behind the prefix that the geometry error puts
        // in front, so a change to that prefix fails all these cases together.
        EXPECT_EQ(mesh.error().message(), std::string("Geometry processing error: ") + c.message)
            << c.records;
    }
}

// A 4 x 4 square (#101..#104) and a 1 x 1 square inside it (#105..#108) at z = 0, with loops
// #110 (square, counter-clockwise), #111 (small square) and #112 (a 2-point loop).
const std::string SQUARES = "#101=IFCCARTESIANPOINT((0.,0.,0.));\n"
                            "#102=IFCCARTESIANPOINT((4.,0.,0.));\n"
                            "#103=IFCCARTESIANPOINT((4.,4.,0.));\n"
                            "#104=IFCCARTESIANPOINT((0.,4.,0.));\n"
                            "#105=IFCCARTESIANPOINT((1.,1.,0.));\n"
                            "#106=IFCCARTESIANPOINT((1.,2.,0.));\n"
                            "#107=IFCCARTESIANPOINT((2.,2.,0.));\n"
                            "#108=IFCCARTESIANPOINT((2.,1.,0.));\n"
                            "#110=IFCPOLYLOOP((#101,#102,#103,#104));\n"
                            "#111=IFCPOLYLOOP((#105,#106,#107,#108));\n"
                            "#112=IFCPOLYLOOP((#101,#102));\n";

// A B-rep #150 whose shell holds the single face #140 with the given bounds.
std::string one_face(const std::string& bounds) {
    // The face lists #120 and #121 by number, so the bounds text has to define both. Their order
    // in the face is fixed here and does not follow the order of the records.
    return SQUARES + bounds + "#140=IFCFACE((#120,#121));\n#141=IFCCLOSEDSHELL((#140));\n" +
           "#150=IFCFACETEDBREP(#141);\n";
}

// Runs counter-clockwise seen from +z, starting at the low corner. square(0, 0, 4) thus equals
// loop #110 point for point, which the exact comparisons of loops rely on.
std::vector<Vec3d> square(double x0, double y0, double side) {
    return {{x0, y0, 0}, {x0 + side, y0, 0}, {x0 + side, y0 + side, 0}, {x0, y0 + side, 0}};
}

TEST(FacetedBrep, OuterBoundIsTheOuterBoundOrTheFirstUsableLoop) {
    const std::vector<Vec3d> big = square(0, 0, 4);
    // The points of loop #111 in record order, clockwise seen from +z and so opposite to the big
    // square. The hole is expected exactly as written, not rewound.
    const std::vector<Vec3d> small = {{1, 1, 0}, {1, 2, 0}, {2, 2, 0}, {2, 1, 0}};
    const struct {
        const char* what;
        std::string bounds;
        std::vector<Vec3d> outer;
        std::vector<Vec3d> hole;
    } cases[] = {
        {"a plain bound, then the outer bound",
         "#120=IFCFACEBOUND(#111,.T.);\n#121=IFCFACEOUTERBOUND(#110,.T.);\n", big, small},
        {"two outer bounds: the later wins",
         "#120=IFCFACEOUTERBOUND(#111,.T.);\n#121=IFCFACEOUTERBOUND(#110,.T.);\n", big, small},
        {"two plain bounds: the first stands as outer",
         "#120=IFCFACEBOUND(#110,.T.);\n#121=IFCFACEBOUND(#111,.T.);\n", big, small},
    };
    for (const auto& c : cases) {
        Model m(one_face(c.bounds));
        // Not const, because evaluate() is called on the moved plan. The checks on its faces have
        // to come before that call.
        auto plan = m.plan(150);
        ASSERT_TRUE(plan) << c.what;
        ASSERT_EQ(plan->faces.size(), 1u) << c.what;
        EXPECT_EQ(plan->faces[0].outer, c.outer) << c.what;
        ASSERT_EQ(plan->faces[0].holes.size(), 1u) << c.what;
        EXPECT_EQ(plan->faces[0].holes[0], c.hole) << c.what;
        // The hole is cut out: 16 - 1.
        const auto mesh = std::move(*plan).evaluate();
        double area = 0.0;
        for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
            const auto p = [&](std::size_t k) {
                // An index counts vertices while positions holds three floats for each, hence the
                // factor of 3.
                const std::size_t b = 3 * std::size_t(mesh.indices[t + k]);
                return Vec3d{mesh.positions[b], mesh.positions[b + 1], mesh.positions[b + 2]};
            };
            // The z part of the cross product is twice the triangle's signed area. A triangle
            // facing down would take away from the sum, and a hole left filled would bring it to
            // 16.
            area += cross(p(1) - p(0), p(2) - p(0)).z / 2;
        }
        EXPECT_NEAR(area, 15.0, 1e-9) << c.what;
    }
}

TEST(FacetedBrep, OrientationFalseReversesTheLoopUnknownKeepsIt) {
    const struct {
        const char* flag;
        bool reversed;
    } cases[] = {{".T.", false}, {".F.", true}, {".U.", false}};
    for (const auto& c : cases) {
        Model m(SQUARES + "#120=IFCFACEOUTERBOUND(#110," + c.flag +
                ");\n#140=IFCFACE((#120));\n#141=IFCCLOSEDSHELL((#140));\n"
                "#150=IFCFACETEDBREP(#141);\n");
        const auto plan = m.plan(150);
        ASSERT_TRUE(plan) << c.flag;
        ASSERT_EQ(plan->faces.size(), 1u);
        std::vector<Vec3d> expected = square(0, 0, 4);
        // The whole list is reversed, so the start moves too: the expected loop begins at (0, 4,
        // 0) and ends at (0, 0, 0). A loop with the right winding but another starting point would
        // not compare equal.
        if (c.reversed) std::reverse(expected.begin(), expected.end());
        EXPECT_EQ(plan->faces[0].outer, expected) << c.flag;
    }
}

TEST(FacetedBrep, ShortLoopsAreDroppedUnreadableBoundsRefuseTheFace) {
    // Face #31 of the cube also carries a 2-point hole: dropped, the face stays. Face #60 has
    // only a 2-point loop: dropped, nothing noted. Faces #61 and #62 have a good bound and one
    // whose loop names a missing point: both dropped, IfcFace noted once.
    const std::string records = SQUARES + "#51=IFCFACEBOUND(#112,.T.);\n"
                                          "#52=IFCFACEBOUND(#53,.T.);\n"
                                          "#53=IFCPOLYLOOP((#101,#102,#999));\n"
                                          "#54=IFCFACEOUTERBOUND(#110,.T.);\n"
                                          "#60=IFCFACE((#51));\n"
                                          "#61=IFCFACE((#54,#52));\n"
                                          "#62=IFCFACE((#52,#54));\n";
    {
        // Face #60 is left with no loop at all. That counts as nothing to draw, not as a refusal,
        // which is why the record list must stay empty.
        Model m(cube(",#60", records));
        capture::clear_records();
        const auto mesh = m.mesh(41);
        ASSERT_TRUE(mesh);
        EXPECT_EQ(mesh->triangle_count(), 12u);
        EXPECT_TRUE(capture::face_refused().empty());
    }
    {
        // The two faces hold the same bounds in opposite order, so the refusal is tested both when
        // the good bound is read first and when the unreadable one is.
        Model m(cube(",#61,#62", records));
        capture::clear_records();
        const auto mesh = m.mesh(41);
        ASSERT_TRUE(mesh);
        expect_finite(*mesh);
        // Had the good 4 x 4 bound been kept from either face, its triangles would raise the count
        // above the cube's 12 and leave open edges.
        EXPECT_EQ(mesh->triangle_count(), 12u);
        EXPECT_TRUE(mesh_check::closure::directed_closed_exact(*mesh));
        // The list names refused types and does not count faces: two refused faces leave a single
        // entry.
        EXPECT_EQ(capture::face_refused(), std::vector<T>{T(T::IfcFace)});
    }
}

// 1.E400 is above the largest double, about 1.8E308, so the point has no finite value even before
// rounding to float. Unlike a reference to a missing point, which costs one face, this fails the
// complete B-rep, sound cube faces included.
TEST(FacetedBrep, NonFinitePointFailsTheItemWithTheDecodersRefusal) {
    Model m(cube(",#62", "#60=IFCCARTESIANPOINT((1.E400,0.,0.));\n"
                         "#61=IFCPOLYLOOP((#1,#2,#60));\n"
                         "#63=IFCFACEOUTERBOUND(#61,.T.);\n"
                         "#62=IFCFACE((#63));\n"));
    const auto mesh = m.mesh(41);
    ASSERT_FALSE(mesh);
    EXPECT_NE(mesh.error().message().find("#60"), std::string::npos) << mesh.error().message();
    // The decoder also keeps the id of the record it refused, so the cause can be found without
    // reading the message. The search allows other ids in the list.
    const auto refused = m.decoder.refused_record_ids();
    EXPECT_NE(std::find(refused.begin(), refused.end(), 60u), refused.end());
}

TEST(FacetedBrep, PointsBeyondTheFloatRangeRefuseTheirFace) {
    // Finite in f64 but not in f32: the face would carry an infinite vertex.
    Model m(cube(",#62", "#60=IFCCARTESIANPOINT((1.E39,0.,0.));\n"
                         "#61=IFCPOLYLOOP((#1,#2,#60));\n"
                         "#63=IFCFACEOUTERBOUND(#61,.T.);\n"
                         "#62=IFCFACE((#63));\n"));
    // The largest float is about 3.4E38, so 1.E39 is read without trouble and overflows only when
    // the vertex is rounded. Here the face alone is lost and the item still succeeds, in contrast
    // to the test before.
    capture::clear_records();
    const auto mesh = m.mesh(41);
    ASSERT_TRUE(mesh);
    expect_finite(*mesh);
    EXPECT_EQ(mesh->triangle_count(), 12u);
    EXPECT_EQ(capture::face_refused(), std::vector<T>{T(T::IfcFace)});
}

// Triangulates one face without holes or offset. The indices are local to the face, so index k
// stands for outer[k] and the expected lists can be read straight from the points.
std::vector<std::uint32_t> face_indices(const std::vector<Vec3d>& outer) {
    const FaceResult r = FacetedBrepProcessor::triangulate_face(FaceData{outer, {}}, {0, 0, 0});
    EXPECT_FALSE(r.refused);
    return r.indices;
}

TEST(FacetedBrep, FaceShortcutsAndTheGeneralPath) {
    // A folded quad whose corner normals at 1 and 3 disagree splits along 1-3.
    EXPECT_EQ(face_indices({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}),
              (std::vector<std::uint32_t>{1, 2, 3, 1, 3, 0}));
    // A flat square has corner normals that agree and is split along 0-2. The folded quad above
    // turns left at corner 1 (cross product +1) and right at corner 3 (-1), and so takes the other
    // diagonal.
    EXPECT_EQ(face_indices(square(0, 0, 1)), (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3}));
    // A convex hexagon with one straight corner is fanned.
    EXPECT_EQ(face_indices({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 2, 0}, {0, 1, 0}}),
              (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 4, 5}));
    // A concave hexagon whose fan from corner 0 would turn triangle (0, 2, 3) over.
    const std::vector<Vec3d> ell = {{0, 0, 0}, {4, 0, 0}, {4, 4, 0},
                                    {3, 1, 0}, {2, 4, 0}, {0, 4, 0}};
    const auto tris = face_indices(ell);
    // A ring of n corners gives n - 2 triangles, here 4, or 12 indices. The assertion also guards
    // the loop below, which reads three indices at a time.
    ASSERT_EQ(tris.size(), 12u);
    double area = 0.0;
    for (std::size_t t = 0; t < tris.size(); t += 3) {
        const double a = cross(ell[tris[t + 1]] - ell[tris[t]], ell[tris[t + 2]] - ell[tris[t]]).z;
        // The area alone would not show a wrong fan. From corner 0 the doubled areas are 16, -8,
        // 10 and 8, which also add up to 26, or 13 when halved. The sign of each triangle is what
        // tells the two apart.
        EXPECT_GT(a, 0.0);
        area += a / 2;
    }
    EXPECT_NEAR(area, 13.0, 1e-12);
}

// Faces of every kind: triangles, quads, convex and concave rings, a holed square and one face
// whose points overflow f32.
std::vector<FaceData> mixed_faces(std::size_t count) {
    std::vector<FaceData> faces;
    for (std::size_t i = 0; i < count; ++i) {
        // Faces stand 10 apart along x, so a face put in the wrong place in the output changes the
        // positions and cannot pass unnoticed.
        const double x = double(i) * 10.0;
        switch (i % 6) {
        case 0:
            faces.push_back({{{x, 0, 0}, {x + 1, 0, 0}, {x, 1, 0}}, {}});
            break;
        case 1:
            faces.push_back({square(x, 0, 2), {}});
            break;
        case 2:
            faces.push_back(
                {{{x, 0, 0}, {x + 2, 0, 0}, {x + 2, 1, 0}, {x + 1, 1, 0}, {x + 1, 2, 0}, {x, 2, 0}},
                 {}});
            break;
        case 3:
            // This hole runs the same way round as its outer loop, while loop #111 runs against
            // its own, so the two tests together feed both windings.
            faces.push_back({square(x, 0, 4), {square(x + 1, 1, 1)}});
            break;
        case 4:
            faces.push_back(
                {{{x, 0, 0}, {x + 1, 0, 0}, {x + 2, 1, 0}, {x + 1, 2, 0}, {x, 1, 0}}, {}});
            break;
        default:
            // One face in six overflows float. With 63 faces that makes 10 refusals, with 300 it
            // makes 50, spread among good faces whose order must still hold.
            faces.push_back({{{x, 0, 0}, {1e39, 0, 0}, {x, 1, 0}}, {}});
            break;
        }
    }
    return faces;
}

// The reference for evaluate(): faces triangulated one after another on the calling thread and
// joined in list order.
Mesh concatenated(const std::vector<FaceData>& faces, const std::array<double, 3>& offset) {
    Mesh out;
    for (const FaceData& f : faces) {
        const FaceResult r = FacetedBrepProcessor::triangulate_face(f, offset);
        // Taken before the face's own vertices are added. After a triangle, base is 3, so a quad's
        // indices 0, 1, 2 become 3, 4, 5; read after the insert, they would point past the face.
        const auto base = static_cast<std::uint32_t>(out.vertex_count());
        out.positions.insert(out.positions.end(), r.positions.begin(), r.positions.end());
        for (std::uint32_t i : r.indices) out.indices.push_back(base + i);
    }
    return out;
}

TEST(FacetedBrep, SequentialAndParallelEvaluationAgreeInFaceOrder) {
    for (const std::size_t count : {std::size_t(63), std::size_t(64), std::size_t(300)}) {
        const auto faces = mixed_faces(count);
        const Mesh expected = concatenated(faces, {0, 0, 0});
        FacetedBrepPlan plan;
        // A copy, since evaluate() is called on the moved plan while the list itself stays const.
        plan.faces = faces;
        capture::clear_records();
        const Mesh mesh = std::move(plan).evaluate();
        EXPECT_EQ(mesh.positions, expected.positions) << count;
        EXPECT_EQ(mesh.indices, expected.indices) << count;
        expect_finite(mesh);
        // The refusals made on the pool are noted on this thread.
        EXPECT_EQ(capture::face_refused(), std::vector<T>{T(T::IfcFace)}) << count;
    }
}

TEST(FacetedBrep, OffsetIsSubtractedBeforeRounding) {
    FacetedBrepPlan plan;
    // Subtracted from the x of each point: 1000.5 becomes 0.5. The expected values are exact in
    // float, so they are compared with plain equality. Setting an offset is also what turns
    // in_rtc_frame to 1.
    plan.offset = std::array<double, 3>{1000.0, 0.0, 0.0};
    plan.faces.push_back({{{1000.5, 2, 3}, {1001.5, 2, 3}, {1000.5, 3, 3}}, {}});
    const Mesh mesh = std::move(plan).evaluate();
    ASSERT_EQ(mesh.positions.size(), 9u);
    EXPECT_EQ(mesh.positions[0], 0.5f);
    EXPECT_EQ(mesh.positions[1], 2.0f);
    EXPECT_EQ(mesh.positions[2], 3.0f);
    EXPECT_EQ(mesh.in_rtc_frame, 1);

    // The processor takes the offset on both of its shifted paths.
    Model m(cube());
    FacetedBrepProcessor p;
    const router::processor::Offset offset{1000.0, -2000.0, 5.0};
    auto lowered = p.lower_owned(m.get(41), m.decoder, TessellationQuality::Medium, offset);
    // The result has two layers: the outer one says whether the processor offers this path, the
    // inner one whether lowering succeeded. Both must be checked before the plan is moved out.
    ASSERT_TRUE(lowered.has_value());
    ASSERT_TRUE(*lowered);
    auto built = program::construct::construct(std::move(**lowered));
    ASSERT_TRUE(built);
    EXPECT_EQ(built->in_rtc_frame, 1);
    const auto shifted = p.process_in_rtc_frame(m.get(41), m.decoder, core::IfcSchema{},
                                                TessellationQuality::Medium, offset);
    ASSERT_TRUE(shifted.has_value() && *shifted);
    // Lowering then constructing, and processing directly, must give identical floats, not merely
    // close ones.
    EXPECT_EQ((*shifted)->positions, built->positions);
    // The first face starts at corner #1, the origin, so the first vertex is the negated offset:
    // (-1000, 2000, -5).
    EXPECT_EQ((*shifted)->positions[0], -1000.0f);
    EXPECT_EQ((*shifted)->positions[1], 2000.0f);
    EXPECT_EQ((*shifted)->positions[2], -5.0f);
}

TEST(FacetedBrep, RegistryRoutesBothTypesAndThePlanEvaluates) {
    router::processor::ProcessorRegistry registry;
    const core::IfcSchema schema;
    auto* brep = registry.get(T(T::IfcFacetedBrep), schema);
    ASSERT_NE(brep, nullptr);
    // Both types must lead to the very same processor object, which is why pointers are compared.
    EXPECT_EQ(registry.get(T(T::IfcFacetedBrepWithVoids), schema), brep);
    EXPECT_EQ(brep->supported_types(),
              (std::vector<T>{T(T::IfcFacetedBrep), T(T::IfcFacetedBrepWithVoids)}));
    EXPECT_EQ(brep->boolean_recorder(), nullptr);

    Model m(cube());
    auto lowered =
        brep->lower_owned(m.get(41), m.decoder, TessellationQuality::Medium, std::nullopt);
    ASSERT_TRUE(lowered.has_value() && *lowered);
    EXPECT_EQ(program::construct::plan_item_type(**lowered), "IfcFacetedBrep");
    const auto mesh = program::construct::construct(std::move(**lowered));
    ASSERT_TRUE(mesh);
    // A plan built through the registry has to give the same positions as process() called
    // directly, so a change to one route must be carried to the other.
    EXPECT_EQ(mesh->positions, m.mesh(41)->positions);
}

TEST(FacetedBrep, RefusedFacesReachTheProductDiagnostics) {
    // The product leads to the cube through #72, #71, #70 and #41, and the shell carries one more
    // face, #61, whose second bound cannot be read. This follows a refusal from a single face up
    // to the router's report.
    Model m(cube(",#61", SQUARES + "#52=IFCFACEBOUND(#53,.T.);\n"
                                   "#53=IFCPOLYLOOP((#101,#102,#999));\n"
                                   "#54=IFCFACEOUTERBOUND(#110,.T.);\n"
                                   "#61=IFCFACE((#54,#52));\n"
                                   "#70=IFCSHAPEREPRESENTATION($,'Body','Brep',(#41));\n"
                                   "#71=IFCPRODUCTDEFINITIONSHAPE($,$,(#70));\n"
                                   "#72=IFCBUILDINGELEMENTPROXY('id',$,$,$,$,$,#71,$,$);\n"));
    router::GeometryRouter router;
    auto parts = router.process_element_parts(m.get(72), m.decoder);
    ASSERT_TRUE(parts.has_value()) << parts.error().message();
    ASSERT_EQ(parts->size(), 1u);
    expect_finite(parts->front());
    EXPECT_EQ(parts->front().triangle_count(), 12u);
    // At this level refusals are counted under the type name. The product still yields its part
    // with the cube's 12 triangles, so the count is the one sign that a face is gone.
    EXPECT_EQ(router.take_unsupported_items(),
              (std::unordered_map<std::string, std::uint64_t>{{"IfcFace", 1}}));
}

TEST(FacetedBrepSamples, SampleBrepsAreClosedAndOutward) {
    TESSIK_REQUIRE_SHARED_IFC();
    // Every B-rep item of the two samples, meshed on its own (the basin's is a mapped source).
    for (const char* file : {"brep-model.ifc", "basin-faceted-brep.ifc"}) {
        SCOPED_TRACE(file);
        // Declared before the decoder and the scanner, which are built from it, so it is destroyed
        // after them.
        const std::string text =
            tessik::test::read_file(tessik::test::shared_ifc_dir() / "samples-ifc4x3" / file);
        core::EntityDecoder decoder(text);
        core::parser::EntityScanner scanner(text);
        std::size_t items = 0;
        while (const auto record = scanner.next_entity()) {
            if (!tessik::test::keyword_is(record->keyword, "IFCFACETEDBREP")) continue;
            ++items;
            capture::clear_records();
            FacetedBrepProcessor p;
            const auto mesh = p.process(*decoder.decode_by_id(record->id), decoder,
                                        core::IfcSchema{}, TessellationQuality::Medium);
            ASSERT_TRUE(mesh) << mesh.error().message();
            expect_finite(*mesh);
            EXPECT_TRUE(mesh_check::closure::directed_closed_exact(*mesh));
            const double volume = mesh_check::volume::signed_volume(*mesh);
            std::cout << file << " #" << record->id << ": " << mesh->triangle_count()
                      << " triangles, volume " << volume << "\n";
            // The signed volume is positive when the faces point outward. A closed solid turned
            // inside out would pass the closure check and fail here.
            EXPECT_GT(volume, 0.0);
            EXPECT_TRUE(capture::face_refused().empty());
        }
        // Without this count the test would pass on a file in which the scan found no B-rep, since
        // none of the checks in the loop would run.
        EXPECT_EQ(items, 1u);
    }
}

TEST(FacetedBrepSamples, BrepModelIsTheTwoCubicMetreBoxInTheWorld) {
    TESSIK_REQUIRE_SHARED_IFC();
    const std::string text = tessik::test::read_file(tessik::test::shared_ifc_dir() /
                                                     "samples-ifc4x3" / "brep-model.ifc");
    core::EntityDecoder decoder(text);
    // The router takes the file's length unit, so the millimetre sizes come out in metres and the
    // volume is 1 x 1 x 2 = 2. Left unscaled it would be 2,000,000,000.
    router::GeometryRouter router = router::GeometryRouter::with_scale(decoder.length_unit_scale());
    const auto products = tessik::test::products_of(decoder, text);
    ASSERT_EQ(products.size(), 1u);
    auto parts = router.process_element_parts(products[0], decoder);
    ASSERT_TRUE(parts.has_value()) << parts.error().message();
    ASSERT_EQ(parts->size(), 1u);
    const Mesh& mesh = parts->front();
    expect_finite(mesh);
    EXPECT_TRUE(mesh_check::closure::directed_closed_exact(mesh));
    // 1000 x 1000 x 2000 mm.
    EXPECT_NEAR(mesh_check::volume::signed_volume(mesh), 2.0, 1e-6);
    const auto [lo, hi] = mesh.bounds();
    // Extents are compared, not corners, so the checks hold wherever the product is placed.
    EXPECT_NEAR(hi[0] - lo[0], 1.0, 1e-6);
    EXPECT_NEAR(hi[1] - lo[1], 1.0, 1e-6);
    EXPECT_NEAR(hi[2] - lo[2], 2.0, 1e-6);
    EXPECT_TRUE(router.take_unsupported_items().empty());
}

TEST(FacetedBrepSamples, EveryFacetedBrepMeshesOrFailsWithItsError) {
    TESSIK_REQUIRE_SHARED_IFC();
    std::size_t breps = 0, meshed = 0, triangles = 0;
    // One processor serves every file and item, so a result that depended on an earlier item could
    // show up here, unlike in the tests that make a fresh one each time.
    FacetedBrepProcessor p;
    for (const char* folder : {"samples-ifc4x3", "real-models", "geometry-cases"}) {
        for (const auto& path : tessik::test::shared_ifc_files(folder)) {
            const std::string text = tessik::test::read_file(path);
            core::EntityDecoder decoder(text);
            core::parser::EntityScanner scanner(text);
            while (const auto record = scanner.next_entity()) {
                if (!tessik::test::keyword_is(record->keyword, "IFCFACETEDBREP") &&
                    !tessik::test::keyword_is(record->keyword, "IFCFACETEDBREPWITHVOIDS"))
                    continue;
                ++breps;
                const std::string where =
                    path.filename().string() + " #" + std::to_string(record->id);
                auto item = decoder.decode_at_with_id(record->id, record->start, record->end);
                // An undecodable record is counted in breps but not in meshed, so the two printed
                // totals may differ without a failure.
                if (!item) continue;
                const auto mesh =
                    p.process(*item, decoder, core::IfcSchema{}, TessellationQuality::Medium);
                // A failure is allowed here as long as it explains itself, so the message is
                // printed with the file and record id and the scan moves on.
                if (!mesh) {
                    EXPECT_FALSE(mesh.error().message().empty()) << where;
                    std::cout << where << ": " << mesh.error().message() << "\n";
                    continue;
                }
                ++meshed;
                triangles += mesh->triangle_count();
                expect_finite(*mesh);
                const auto shifted =
                    p.process_in_rtc_frame(*item, decoder, core::IfcSchema{},
                                           TessellationQuality::Medium, {1000.0, -2000.0, 5.0});
                ASSERT_TRUE(shifted.has_value() && *shifted) << where;
                // The offset may change positions but not the way faces are split, so the index
                // lists must be equal. An item that meshes unshifted must also mesh shifted.
                EXPECT_EQ((*shifted)->indices, mesh->indices) << where;
                expect_finite(**shifted);
            }
        }
    }
    std::cout << "faceted breps: " << breps << "\nmeshed: " << meshed
              << "\ntriangles: " << triangles << "\n";
    // Lower limits instead of exact totals: samples can be added without touching the test, while
    // empty folders or a scan that matches nothing still fail it.
    EXPECT_GT(breps, 50u);
    EXPECT_GT(meshed, 50u);
}

} // namespace
