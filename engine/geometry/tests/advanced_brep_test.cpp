// IfcAdvancedBrep and free-standing B-spline surfaces: shell and face errors, faces that drop
// out and are noted, the rational weights check, the relative-to-centre flag, the face lowering's
// dispatch by surface type, and the sample B-reps.
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <string>

#include "advanced_face/plan.hpp"
#include "ifc_model.hpp"
#include "mesh_check/volume.hpp"
#include "mesh_fixtures.hpp"
#include "processors/advanced_brep.hpp"
#include "processors/capture.hpp"
#include "sample_products.hpp"
#include "sample_routes.hpp"
#include "tessik/core/parser/scanner.hpp"
#include "tessik/geometry/mesh_check/closure.hpp"
#include "tessik/geometry/mesh_check/ledger.hpp"
#include "tessik/geometry/router/router.hpp"
#include "test_support.hpp"

namespace {

using namespace tessik;
using namespace tessik::geometry;
using namespace tessik::geometry::processors;
using T = core::IfcType;
using Q = tessellation::TessellationQuality;

// A bilinear patch over the unit square at z = 0 (#1..#4, surface #5); with the default Medium
// quality its grid has 9 x 7 vertices.
const std::string PATCH =
    "#1=IFCCARTESIANPOINT((0.,0.,0.));\n"
    "#2=IFCCARTESIANPOINT((0.,1.,0.));\n"
    "#3=IFCCARTESIANPOINT((1.,0.,0.));\n"
    "#4=IFCCARTESIANPOINT((1.,1.,0.));\n"
    "#5=IFCBSPLINESURFACEWITHKNOTS(1,1,((#1,#2),(#3,#4)),.UNSPECIFIED.,.F.,.F.,"
    ".F.,(2,2),(2,2),(0.,1.),(0.,1.),.UNSPECIFIED.);\n";
constexpr std::size_t PATCH_VERTICES = 63;

// `weights` is the rational record's last attribute, or empty for the 12-attribute form.
std::string rational(const std::string& weights) {
    return PATCH +
           "#6=IFCRATIONALBSPLINESURFACEWITHKNOTS(1,1,((#1,#2),(#3,#4)),.UNSPECIFIED.,.F.,"
           ".F.,.F.,(2,2),(2,2),(0.,1.),(0.,1.),.UNSPECIFIED." +
           (weights.empty() ? "" : "," + weights) + ");\n";
}

struct Model : tessik::test::IfcModel {
    using IfcModel::IfcModel;
    Result<Mesh> brep(std::uint32_t id, std::optional<router::processor::Offset> offset = {}) {
        AdvancedBrepProcessor p;
        if (offset) return *p.process_in_rtc_frame(get(id), decoder, {}, Q::Medium, *offset);
        return p.process(get(id), decoder, {}, Q::Medium);
    }
    Result<Mesh> surface(std::uint32_t id, std::optional<router::processor::Offset> offset = {}) {
        BSplineSurfaceProcessor p;
        if (offset) return *p.process_in_rtc_frame(get(id), decoder, {}, Q::Medium, *offset);
        return p.process(get(id), decoder, {}, Q::Medium);
    }
};

TEST(AdvancedBrep, ItemErrorsNameWhatIsMissing) {
    struct Case {
        const char* records;
        const char* message;
    };
    const Case cases[] = {
        {"#20=IFCADVANCEDBREP();\n", "Geometry processing error: AdvancedBrep missing Outer shell"},
        {"#20=IFCADVANCEDBREP('x');\n", "Geometry processing error: Failed to resolve Outer shell"},
        {"#10=IFCCLOSEDSHELL();\n#20=IFCADVANCEDBREP(#10);\n",
         "Geometry processing error: ClosedShell missing CfsFaces"},
        {"#10=IFCCLOSEDSHELL(#5);\n#20=IFCADVANCEDBREP(#10);\n",
         "Geometry processing error: Expected face list"},
    };
    for (const Case& c : cases) {
        Model m(PATCH + c.records);
        const auto mesh = m.brep(20);
        ASSERT_FALSE(mesh.has_value()) << c.records;
        EXPECT_EQ(mesh.error().message(), c.message);
    }
    // A shell that is not in the file: the decoder's own error.
    Model missing(PATCH + "#20=IFCADVANCEDBREP(#77);\n");
    const auto mesh = missing.brep(20);
    ASSERT_FALSE(mesh.has_value());
    EXPECT_TRUE(mesh.error().is<Error::Core>()) << mesh.error().message();
}

TEST(AdvancedBrep, BadFacesDropOutAndTheRestMesh) {
    // 'x' is ignored; #77 does not exist (one IfcAdvancedFace note); #13's surface has no
    // lowering (nothing noted); #14's weights are malformed (its type noted by the face lowering).
    Model m(rational("((1.,1.),(1.,-1.))") + "#9=IFCCURVEBOUNDEDPLANE(#5,#5,());\n"
                                             "#11=IFCADVANCEDFACE((),#5,.T.);\n"
                                             "#12=IFCADVANCEDFACE((),#5,.F.);\n"
                                             "#13=IFCADVANCEDFACE((),#9,.T.);\n"
                                             "#14=IFCADVANCEDFACE((),#6,.T.);\n"
                                             "#10=IFCCLOSEDSHELL((#11,'x',#77,#13,#14,#12));\n"
                                             "#20=IFCADVANCEDBREP(#10);\n");
    capture::clear_records();
    auto plan = advanced_plan::lower_brep(m.get(20), m.decoder, Q::Medium, std::nullopt);
    ASSERT_TRUE(plan.has_value()) << plan.error().message();
    ASSERT_EQ(plan->faces.size(), 5u);
    EXPECT_EQ(plan->faces[1].face_id, 77u);
    EXPECT_FALSE(plan->faces[1].plan.has_value());
    EXPECT_TRUE(plan->faces[2].plan.has_value()); // the empty plan
    EXPECT_FALSE(plan->faces[3].plan.has_value());
    EXPECT_EQ(capture::face_refused(), (std::vector{T(T::IfcAdvancedFace)}));

    const Mesh mesh = std::move(*plan).evaluate();
    EXPECT_EQ(mesh.vertex_count(), 2 * PATCH_VERTICES);
    EXPECT_EQ(mesh.in_rtc_frame, 0);
    // The second face (SameSense .F.) is the first turned over, its indices shifted.
    const std::size_t half = mesh.indices.size() / 2;
    for (std::size_t i = 0; i < half; i += 3) {
        EXPECT_EQ(mesh.indices[half + i], mesh.indices[i + 2] + PATCH_VERTICES);
        EXPECT_EQ(mesh.indices[half + i + 2], mesh.indices[i] + PATCH_VERTICES);
    }
}

TEST(AdvancedBrep, AllFacesGoneGivesAnEmptyMeshAndOffsetsSetTheFlag) {
    Model gone("#10=IFCCLOSEDSHELL((#77,#78));\n#20=IFCADVANCEDBREP(#10);\n");
    const auto empty = gone.brep(20);
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->vertex_count(), 0u);

    Model m(PATCH + "#11=IFCADVANCEDFACE((),#5,.T.);\n#10=IFCCLOSEDSHELL((#11));\n"
                    "#20=IFCADVANCEDBREPWITHVOIDS(#10,());\n");
    const auto plain = m.brep(20);
    const auto shifted = m.brep(20, router::processor::Offset{1.0, 2.0, 3.0});
    ASSERT_TRUE(plain && shifted);
    EXPECT_EQ(plain->in_rtc_frame, 0);
    EXPECT_EQ(shifted->in_rtc_frame, 1);
    ASSERT_EQ(plain->positions.size(), shifted->positions.size());
    for (std::size_t i = 0; i < plain->positions.size(); ++i)
        EXPECT_NEAR(shifted->positions[i], plain->positions[i] - float(1 + i % 3), 1e-5);
}

// Twice the signed area of a mesh's triangles about z.
double doubled_area_z_of(const Mesh& m) {
    double nz = 0.0;
    const auto at = [&](std::uint32_t k, int c) { return double(m.positions[3 * k + c]); };
    for (std::size_t i = 0; i + 2 < m.indices.size(); i += 3) {
        const std::uint32_t a = m.indices[i], b = m.indices[i + 1], c = m.indices[i + 2];
        nz += (at(b, 0) - at(a, 0)) * (at(c, 1) - at(a, 1)) -
              (at(b, 1) - at(a, 1)) * (at(c, 0) - at(a, 0));
    }
    return nz;
}

// Edges used more often one way than the other, vertices compared by their exact f32 bits.
std::size_t open_edges(const Mesh& mesh) {
    const auto ledger = mesh_check::EdgeLedger::build(mesh, mesh_check::ledger::key::ExactBits{},
                                                      mesh_check::DegeneratePolicy::Skip);
    std::size_t open = 0;
    ledger.unbalanced([&](const mesh_check::UnbalancedEdge&) { ++open; });
    return open;
}

// The unit cube as a B-rep evaluates it: every face with vertices of its own. The +x face is two
// quads, so its edges along the top and bottom faces have a midpoint the neighbours lack, and its
// vertices are moved by `drift` along x, as an independently sampled surface drifts off its edges.
Mesh face_by_face_cube(float drift) {
    using P = std::array<float, 3>;
    Mesh m;
    const auto quad = [&](std::array<P, 4> q) {
        const auto base = static_cast<std::uint32_t>(m.vertex_count());
        for (const P& p : q) m.positions.insert(m.positions.end(), p.begin(), p.end());
        for (std::uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) m.indices.push_back(base + i);
    };
    quad({P{0, 0, 0}, P{0, 1, 0}, P{1, 1, 0}, P{1, 0, 0}}); // -z
    quad({P{0, 0, 1}, P{1, 0, 1}, P{1, 1, 1}, P{0, 1, 1}}); // +z
    quad({P{0, 0, 0}, P{1, 0, 0}, P{1, 0, 1}, P{0, 0, 1}}); // -y
    quad({P{0, 1, 0}, P{0, 1, 1}, P{1, 1, 1}, P{1, 1, 0}}); // +y
    quad({P{0, 0, 0}, P{0, 0, 1}, P{0, 1, 1}, P{0, 1, 0}}); // -x
    const float x = 1.0f + drift;
    quad({P{x, 0, 0}, P{x, 0.5f, 0}, P{x, 0.5f, 1}, P{x, 0, 1}}); // +x, in two halves
    quad({P{x, 0.5f, 0}, P{x, 1, 0}, P{x, 1, 1}, P{x, 0.5f, 1}});
    return m;
}

TEST(AdvancedBrepSeams, CracksWithinTheToleranceCloseAndWiderGapsStayOpen) {
    struct Case {
        float drift;
        bool closes;
    };
    // The tolerance is 1e-5 of the box diagonal, about 1.7e-5 here.
    const Case cases[] = {{0.0f, true}, {1e-7f, true}, {1e-5f, true}, {1e-3f, false}};
    for (const Case& c : cases) {
        Mesh cube = face_by_face_cube(c.drift);
        ASSERT_GT(open_edges(cube), 0u);
        const std::size_t triangles = cube.indices.size() / 3;
        advanced_plan::close_seams(cube);
        EXPECT_EQ(open_edges(cube) == 0, c.closes) << c.drift;
        if (!c.closes) {
            EXPECT_EQ(cube.indices.size() / 3, triangles) << c.drift;
            continue;
        }
        // The bottom and top faces' triangles along x = 1 are split at the midpoints.
        EXPECT_EQ(cube.indices.size() / 3, triangles + 2) << c.drift;
        EXPECT_TRUE(mesh_check::closure::directed_closed_exact(cube)) << c.drift;
        EXPECT_NEAR(mesh_check::volume::signed_volume(cube), 1.0, 1e-4) << c.drift;
    }
}

TEST(AdvancedBrepSeams, CurvedSeamsCloseOnlyBetweenNeighbouringFaces) {
    // Face A keeps the chord (0,0)-(2,0) of an edge that face B samples through (1,-0.1), off
    // the chord by a twentieth of its length.
    const Mesh sheet = tessik::test::mesh_of(
        {{0, 0, 0}, {2, 0, 0}, {1, 1, 0}, {2, 0, 0}, {1, -0.1f, 0}, {0, 0, 0}, {1, -1, 0}},
        {0, 1, 2, 6, 3, 4, 6, 4, 5});
    ASSERT_EQ(open_edges(sheet), 7u);
    struct Case {
        std::vector<std::vector<std::uint32_t>> edges; // per face; empty for no faces at all
        std::size_t open;
    };
    const Case cases[] = {
        {{{7}, {7}}, 4}, // one edge: the seam closes, the sheet's rim stays open
        {{{7}, {8}}, 7}, // no common edge: not neighbours
        {{}, 7},         // without faces only straight seams are closed
    };
    for (const Case& c : cases) {
        Mesh mesh = sheet;
        advanced_plan::SeamFaces faces{{0, 3}, c.edges};
        advanced_plan::close_seams(mesh, c.edges.empty() ? nullptr : &faces);
        EXPECT_EQ(open_edges(mesh), c.open) << c.edges.size();
        // Split, A takes in the sliver up to B's vertex and no triangle turns over.
        EXPECT_NEAR(doubled_area_z_of(mesh), c.open == 4 ? 4.0 : 3.8, 1e-6);
    }
}

TEST(AdvancedBrepSeams, MeshesWithoutSeamsToCloseAreLeftAsTheyAre) {
    const Mesh cases[] = {
        tessik::test::box({0, 0, 0}, {2, 1, 1}), // closed, shared vertices
        // open, but no vertex lies on another's edge
        tessik::test::mesh_of({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {0, 1, 2, 0, 2, 3}),
        Mesh{},
    };
    for (const Mesh& c : cases) {
        Mesh mesh = c;
        advanced_plan::close_seams(mesh);
        EXPECT_EQ(mesh.positions, c.positions);
        EXPECT_EQ(mesh.indices, c.indices);
    }
}

TEST(BSplineSurfaceItem, RationalWeightsAreCheckedFirst) {
    struct Case {
        const char* weights;
        bool meshes;
    };
    const Case cases[] = {
        {"((1.,2.),(1.,1.))", true},   {"", false},        {"((1.,0.),(1.,1.))", false},
        {"((1.,-1.),(1.,1.))", false}, {"(1.,1.)", false}, {"((1.,'a'),(1.,1.))", false},
        {"((1,2),(1,1))", true},       {"#1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.weights);
        Model m(rational(c.weights));
        const auto mesh = m.surface(6);
        ASSERT_EQ(mesh.has_value(), c.meshes) << (mesh ? "" : mesh.error().message());
        if (mesh)
            EXPECT_EQ(mesh->vertex_count(), PATCH_VERTICES);
        else
            EXPECT_EQ(mesh.error().message(), "Geometry processing error: RationalBSplineSurface "
                                              "WeightsData is missing or malformed");
    }
    // The 12-attribute record typed as the plain surface needs no weights.
    Model plain(PATCH);
    const auto mesh = plain.surface(5);
    ASSERT_TRUE(mesh.has_value());
    EXPECT_EQ(mesh->vertex_count(), PATCH_VERTICES);
    EXPECT_EQ(mesh->in_rtc_frame, 0);
    const auto shifted = plain.surface(5, router::processor::Offset{0, 0, 1});
    ASSERT_TRUE(shifted.has_value());
    EXPECT_EQ(shifted->in_rtc_frame, 1);
    EXPECT_FLOAT_EQ(shifted->positions[2], -1.0f);
}

TEST(AdvancedFaceLowering, FaceErrorsAndSurfacesWithoutLowering) {
    Model m(PATCH + "#9=IFCRECTANGULARTRIMMEDSURFACE(#5,0.,0.,1.,1.,.T.,.T.);\n"
                    "#11=IFCADVANCEDFACE((),#9,.T.);\n"
                    "#12=IFCADVANCEDFACE(());\n"
                    "#13=IFCADVANCEDFACE((),'x',.T.);\n"
                    "#14=IFCADVANCEDFACE((),#77,.T.);\n"
                    "#15=IFCADVANCEDFACE((),#5,.U.);\n"
                    "#16=IFCADVANCEDFACE((),#5);\n"
                    "#17=IFCADVANCEDFACE((),#5,.F.);\n");
    const auto lower = [&](std::uint32_t id) {
        return advanced_face::plan::lower_face(m.get(id), m.decoder, Q::Medium, std::nullopt);
    };
    capture::clear_records();
    auto trimmed = lower(11);
    ASSERT_TRUE(trimmed.has_value());
    EXPECT_TRUE(std::holds_alternative<advanced_face::plan::EmptyFace>(trimmed->geometry));
    EXPECT_EQ(lower(12).error().message(),
              "Geometry processing error: FaceSurface missing FaceSurface");
    EXPECT_EQ(lower(13).error().message(),
              "Geometry processing error: Failed to resolve FaceSurface");
    EXPECT_TRUE(lower(14).error().is<Error::Core>());
    EXPECT_TRUE(capture::face_refused().empty());
    for (const std::uint32_t id : {15u, 16u, 17u}) {
        auto plan = lower(id);
        ASSERT_TRUE(plan.has_value()) << id;
        EXPECT_TRUE(std::holds_alternative<advanced_face::plan::BSplinePlan>(plan->geometry));
        EXPECT_EQ(plan->reversed, id == 17) << id;
        // The patch's normal Su x Sv is +z: the face follows it unless SameSense is false.
        auto t = std::move(*plan).evaluate();
        ASSERT_TRUE(t.has_value());
        double nz = 0.0;
        const auto at = [&](std::uint32_t k) {
            return Vec3d{t->positions[3 * k], t->positions[3 * k + 1], t->positions[3 * k + 2]};
        };
        for (std::size_t i = 0; i < t->indices.size(); i += 3)
            nz += cross(at(t->indices[i + 1]) - at(t->indices[i]),
                        at(t->indices[i + 2]) - at(t->indices[i]))
                      .z;
        EXPECT_NEAR(nz, id == 17 ? -2.0 : 2.0, 1e-4) << id;
    }
}

// Twice the signed area of the face's triangles about z.
double doubled_area_z(const advanced_face::plan::FaceTriangles& t) {
    const auto at = [&](std::uint32_t k) {
        return Vec3d{t.positions[3 * k], t.positions[3 * k + 1], t.positions[3 * k + 2]};
    };
    double nz = 0.0;
    for (std::size_t i = 0; i + 2 < t.indices.size(); i += 3)
        nz +=
            cross(at(t.indices[i + 1]) - at(t.indices[i]), at(t.indices[i + 2]) - at(t.indices[i]))
                .z;
    return nz;
}

TEST(AdvancedFaceLowering, PlanarFacesFaceTheirPlaneTurnedBySameSense) {
    // The unit square, its loop counter-clockwise (#10) or clockwise (#11) about +z, on planes
    // facing +z (#20) or -z (#21).
    Model m("#1=IFCCARTESIANPOINT((0.,0.,0.));\n#2=IFCCARTESIANPOINT((1.,0.,0.));\n"
            "#3=IFCCARTESIANPOINT((1.,1.,0.));\n#4=IFCCARTESIANPOINT((0.,1.,0.));\n"
            "#10=IFCPOLYLOOP((#1,#2,#3,#4));\n#11=IFCPOLYLOOP((#4,#3,#2,#1));\n"
            "#12=IFCFACEOUTERBOUND(#10,.T.);\n#13=IFCFACEOUTERBOUND(#11,.T.);\n"
            "#14=IFCDIRECTION((0.,0.,1.));\n#15=IFCDIRECTION((0.,0.,-1.));\n"
            "#16=IFCDIRECTION((1.,0.,0.));\n#17=IFCAXIS2PLACEMENT3D(#1,#14,#16);\n"
            "#18=IFCAXIS2PLACEMENT3D(#1,#15,#16);\n#20=IFCPLANE(#17);\n#21=IFCPLANE(#18);\n"
            "#22=IFCCONICALSURFACE(#17,1.,0.5);\n"
            "#30=IFCADVANCEDFACE((#12),#20,.T.);\n#31=IFCADVANCEDFACE((#13),#20,.T.);\n"
            "#32=IFCADVANCEDFACE((#12),#20,.F.);\n#33=IFCADVANCEDFACE((#13),#21,.T.);\n"
            "#34=IFCADVANCEDFACE((#13),#21,.F.);\n#35=IFCADVANCEDFACE((#13),#22,.T.);\n");
    struct Case {
        std::uint32_t face;
        double nz; // twice the area, signed by the facing
    };
    // The loop's own winding counts only where the surface is no plane (#35, meshed flat).
    const Case cases[] = {{30, 2.0}, {31, 2.0}, {32, -2.0}, {33, -2.0}, {34, 2.0}, {35, -2.0}};
    for (const Case& c : cases) {
        auto plan =
            advanced_face::plan::lower_face(m.get(c.face), m.decoder, Q::Medium, std::nullopt);
        ASSERT_TRUE(plan.has_value()) << c.face << ": " << plan.error().message();
        EXPECT_FALSE(plan->reversed) << c.face;
        auto t = std::move(*plan).evaluate();
        ASSERT_TRUE(t.has_value()) << c.face;
        EXPECT_NEAR(doubled_area_z(*t), c.nz, 1e-6) << c.face;
    }
}

void expect_finite(const Mesh& mesh) {
    EXPECT_EQ(mesh.indices.size() % 3, 0u);
    for (std::uint32_t i : mesh.indices) ASSERT_LT(i, mesh.vertex_count());
    for (float v : mesh.positions) ASSERT_TRUE(std::isfinite(v));
}

TEST(AdvancedBrepSamples, EveryAdvancedBrepMeshesOrFailsWithItsError) {
    TESSIK_REQUIRE_SHARED_IFC();
    std::size_t items = 0, meshed = 0;
    for (const char* folder : {"samples-ifc4x3", "real-models", "geometry-cases"}) {
        for (const auto& path : tessik::test::shared_ifc_files(folder)) {
            const std::string text = tessik::test::read_file(path);
            if (text.find("IFCADVANCEDBREP") == std::string::npos &&
                text.find("IFCBSPLINESURFACE") == std::string::npos)
                continue;
            core::EntityDecoder decoder(text);
            core::parser::EntityScanner scanner(text);
            while (const auto record = scanner.next_entity()) {
                const bool brep =
                    tessik::test::keyword_is(record->keyword, "IFCADVANCEDBREP") ||
                    tessik::test::keyword_is(record->keyword, "IFCADVANCEDBREPWITHVOIDS");
                const bool surface =
                    tessik::test::keyword_is(record->keyword, "IFCBSPLINESURFACEWITHKNOTS") ||
                    tessik::test::keyword_is(record->keyword, "IFCRATIONALBSPLINESURFACEWITHKNOTS");
                if (!brep && !surface) continue;
                ++items;
                const std::string where =
                    path.filename().string() + " #" + std::to_string(record->id);
                auto item = decoder.decode_at_with_id(record->id, record->start, record->end);
                if (!item) continue;
                capture::clear_records();
                Result<Mesh> mesh =
                    brep ? AdvancedBrepProcessor{}.process(*item, decoder, {}, Q::Medium)
                         : BSplineSurfaceProcessor{}.process(*item, decoder, {}, Q::Medium);
                if (!mesh) {
                    EXPECT_FALSE(mesh.error().message().empty()) << where;
                    std::cout << where << ": " << mesh.error().message() << "\n";
                    continue;
                }
                ++meshed;
                expect_finite(*mesh);
            }
        }
    }
    std::cout << "advanced items: " << items << "\nmeshed: " << meshed << "\n";
    EXPECT_GT(meshed, 0u);
}

TEST(AdvancedBrepSamples, EveryProductOfTheirFilesRoutes) {
    TESSIK_REQUIRE_SHARED_IFC();
    // Whole products through the router, placements and mapped items included: each meshes or
    // fails with an error; none may crash.
    std::size_t products = 0, meshed = 0;
    for (const char* folder : {"samples-ifc4x3", "real-models", "geometry-cases"}) {
        for (const auto& path : tessik::test::shared_ifc_files(folder)) {
            const std::string text = tessik::test::read_file(path);
            if (text.find("IFCADVANCEDBREP") == std::string::npos &&
                text.find("IFCSHELLBASEDSURFACEMODEL") == std::string::npos)
                continue;
            core::EntityDecoder decoder(text);
            router::GeometryRouter router =
                router::GeometryRouter::with_scale(decoder.length_unit_scale());
            for (const auto& product : tessik::test::products_of(decoder, text)) {
                ++products;
                auto parts = router.process_element_parts(product, decoder);
                if (!parts) {
                    EXPECT_FALSE(parts.error().message().empty());
                    std::cout << path.filename().string() << " #" << product.id << ": "
                              << parts.error().message() << "\n";
                    continue;
                }
                ++meshed;
                for (const Mesh& mesh : *parts) expect_finite(mesh);
            }
        }
    }
    std::cout << "products: " << products << "\nmeshed: " << meshed << "\n";
    EXPECT_GT(meshed, 0u);
}

} // namespace

namespace {

using tessik::test::sample_parts;

// The processor's meshes of the advanced B-reps of samples-ifc4x3/`file`, in record order.
std::vector<Mesh> brep_items(const std::string& file) {
    const std::string text =
        tessik::test::read_file(tessik::test::shared_ifc_dir() / "samples-ifc4x3" / file);
    core::EntityDecoder decoder(text);
    core::parser::EntityScanner scanner(text);
    std::vector<Mesh> out;
    while (const auto record = scanner.next_entity()) {
        if (!tessik::test::keyword_is(record->keyword, "IFCADVANCEDBREP")) continue;
        auto item = decoder.decode_at_with_id(record->id, record->start, record->end);
        EXPECT_TRUE(item.has_value()) << file << " #" << record->id;
        if (!item) continue;
        auto mesh = AdvancedBrepProcessor{}.process(*item, decoder, {}, Q::Medium);
        EXPECT_TRUE(mesh.has_value()) << file << " #" << record->id;
        if (mesh) out.push_back(std::move(*mesh));
    }
    return out;
}

TEST(AdvancedBrepSamples, CubeIsClosedAndOutwardInItsBox) {
    TESSIK_REQUIRE_SHARED_IFC();
    // Strictly closed as the processor gives it, before the router places it.
    const auto items = brep_items("cube-advanced-brep.ifc");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(open_edges(items.front()), 0u);
    EXPECT_TRUE(mesh_check::closure::directed_closed_exact(items.front()));

    const auto parts = sample_parts("cube-advanced-brep.ifc");
    ASSERT_EQ(parts.size(), 1u);
    const Mesh& cube = parts.front();
    expect_finite(cube);
    // Twisted B-spline sides with planar caps; the caps' long edges meet the sides' grid rims,
    // and neighbouring sides meet at grid columns sampled a hair short of their domain's end.
    EXPECT_TRUE(mesh_check::closure::closed_enough_to_emit(cube));
    EXPECT_EQ(open_edges(cube), 0u);
    EXPECT_TRUE(mesh_check::closure::directed_closed_exact(cube));
    EXPECT_GT(mesh_check::volume::signed_volume(cube), 0.0);
    const auto [lo, hi] = cube.bounds();
    const std::array<double, 3> want_lo{-0.683, -0.683, 0.0}, want_hi{0.683, 0.683, 1.0};
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(lo[c], want_lo[c], 1e-3) << c;
        EXPECT_NEAR(hi[c], want_hi[c], 1e-3) << c;
    }
}

TEST(AdvancedBrepSamples, BasinHasTheBoxOfItsFacetedTwin) {
    TESSIK_REQUIRE_SHARED_IFC();
    const auto advanced = sample_parts("basin-advanced-brep.ifc");
    const auto faceted = sample_parts("basin-faceted-brep.ifc");
    ASSERT_EQ(advanced.size(), 1u);
    ASSERT_EQ(faceted.size(), 1u);
    expect_finite(advanced.front());
    EXPECT_GT(mesh_check::volume::signed_volume(advanced.front()), 0.0);
    // Its inner floor and rim are planes whose loops run against the planes' sense; wound by
    // the planes, the basin holds the volume of its faceted twin.
    const double volume = mesh_check::volume::signed_volume(advanced.front());
    const double want = mesh_check::volume::signed_volume(faceted.front());
    EXPECT_NEAR(volume, want, 0.02 * want);
    const auto [lo, hi] = advanced.front().bounds();
    const auto [want_lo, want_hi] = faceted.front().bounds();
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(lo[c], want_lo[c], 1e-3) << c;
        EXPECT_NEAR(hi[c], want_hi[c], 1e-3) << c;
    }
}

} // namespace
