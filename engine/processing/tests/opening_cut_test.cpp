// Openings cut through the whole pipeline: the walls of the synthetic building lose exactly their
// window openings, a host with 500 openings finishes within the default budgets, and a product
// stopped by its budget while its openings are cut leaves no mesh behind.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "processing_test_support.hpp"
#include "tessik/geometry/mesh_check/closure.hpp"
#include "test_support.hpp"

namespace {

using namespace tessik::processing;
using tessik::processing::test::ifc_file;
using tessik::processing::test::RecordingSink;
using tessik::processing::test::volume_of;

// Express id to the summed volume of its meshes, for the products of one IFC type.
std::map<std::uint32_t, double> volumes_of(const RecordingSink& sink, const std::string& type) {
    std::map<std::uint32_t, double> out;
    for (const MeshData& m : sink.meshes)
        if (m.ifc_type_name == type) out[m.express_id] += volume_of(m);
    return out;
}

bool closed(const MeshData& m) {
    tessik::geometry::Mesh mesh;
    mesh.positions = m.positions;
    mesh.indices = m.indices;
    const auto verdict = tessik::geometry::mesh_check::ClosureVerdict::for_mesh(mesh);
    return verdict.has_edges && verdict.unbalanced.empty();
}

ProcessingResult run(const std::string& bytes, RecordingSink& sink, bool openings = true) {
    ProcessingRequest request;
    request.skip_openings = !openings;
    return process(bytes, request, sink);
}

// The products of one type run without and with their openings cut: volumes by express id, and
// whether every cut mesh is closed.
struct UncutAndCut {
    std::map<std::uint32_t, double> uncut, cut;
    bool all_closed = true;
};

UncutAndCut uncut_and_cut(const std::string& bytes, const std::string& type) {
    RecordingSink uncut_sink, cut_sink;
    run(bytes, uncut_sink, false);
    run(bytes, cut_sink);
    UncutAndCut out{volumes_of(uncut_sink, type), volumes_of(cut_sink, type)};
    for (const MeshData& m : cut_sink.meshes)
        if (m.ifc_type_name == type) out.all_closed = out.all_closed && closed(m);
    return out;
}

TEST(OpeningCutPipeline, SyntheticWallsLoseTheirWindowOpenings) {
    // tools/synthetic_building/synthetic_building.py --storeys 2 --walls 3: 5 x 0.2 x 3 m walls,
    // each with one 1.2 x 1.5 m opening through it (0.22 m deep). The openings of the first file
    // are extruded upwards (--vertical-openings), those of the second through the wall along its
    // normal, which the rectangle path cuts on the 2^-16 grid: each wall face may move by up to
    // 2^-17 m there, over the wall's 33.2 m² of surface.
    const struct {
        const char* name;
        double tolerance;
    } files[] = {{"synthetic-building-2x3.ifc", 3e-6},
                 {"synthetic-building-2x3-through.ifc", 0x1p-17 * 2 * (5 * 3 + 5 * 0.2 + 3 * 0.2)}};
    for (const auto& [name, tolerance] : files) {
        const std::string bytes = tessik::test::read_file(
            tessik::test::source_dir() / "engine/processing/tests/fixtures" / name);
        const auto [uncut, cut, all_closed] = uncut_and_cut(bytes, "IfcWall");
        EXPECT_TRUE(all_closed) << name;
        ASSERT_EQ(uncut.size(), 6u) << name;
        ASSERT_EQ(cut.size(), 6u) << name;
        for (const auto& [id, volume] : uncut) {
            EXPECT_NEAR(volume, 3.0, 1e-6) << name << " #" << id;
            EXPECT_NEAR(cut.at(id), volume - 1.2 * 0.2 * 1.5, tolerance) << name << " #" << id;
        }
    }
}

TEST(OpeningCutPipeline, SlabSampleComesOutCut) {
    TESSIK_REQUIRE_SHARED_IFC();
    const std::string bytes = tessik::test::read_file(tessik::test::shared_ifc_dir() /
                                                      "samples-ifc4x3" / "slab-openings.ifc");
    const auto [uncut, cut, all_closed] = uncut_and_cut(bytes, "IfcSlab");
    EXPECT_TRUE(all_closed);
    ASSERT_EQ(cut.size(), 1u);
    // The duct's polygon and the recess take 0.0266 m³ of the slab's 1.228 m³.
    EXPECT_NEAR(uncut.begin()->second - cut.begin()->second, 0.0266, 1e-4);
}

// A wall #400 of `n` x 1 x 3 m along x with `n` 0.5 x 0.5 m windows through it, one per metre, and
// a plain wall #401 after it.
std::string wall_with_windows(int n) {
    std::string data = tessik::processing::test::HEADER_RECORDS;
    const auto point = [](double x, double y, double z) {
        return "IFCCARTESIANPOINT((" + std::to_string(x) + "," + std::to_string(y) + "," +
               std::to_string(z) + "))";
    };
    data += "#200=IFCCARTESIANPOINT((" + std::to_string(n / 2.0) +
            ",0.5));\n"
            "#201=IFCAXIS2PLACEMENT2D(#200,$);\n"
            "#202=IFCRECTANGLEPROFILEDEF(.AREA.,$,#201," +
            std::to_string(n) +
            ".,1.);\n"
            "#203=IFCEXTRUDEDAREASOLID(#202,$,#315,3.);\n"
            "#204=IFCSHAPEREPRESENTATION(#5,'Body','SweptSolid',(#203));\n"
            "#205=IFCPRODUCTDEFINITIONSHAPE($,$,(#204));\n"
            "#400=IFCWALL('wall',$,$,$,$,#306,#205,$,$);\n"
            "#206=IFCCARTESIANPOINT((0.5,0.5));\n#207=IFCAXIS2PLACEMENT2D(#206,$);\n"
            "#208=IFCRECTANGLEPROFILEDEF(.AREA.,$,#207,1.,1.);\n"
            "#209=IFCEXTRUDEDAREASOLID(#208,$,#315,3.);\n"
            "#210=IFCSHAPEREPRESENTATION(#5,'Body','SweptSolid',(#209));\n"
            "#211=IFCPRODUCTDEFINITIONSHAPE($,$,(#210));\n"
            "#212=IFCLOCALPLACEMENT($,#213);\n#213=IFCAXIS2PLACEMENT3D(#214,$,$);\n"
            "#214=" +
            point(-5, 0, 0) +
            ";\n"
            "#401=IFCWALL('plain',$,$,$,$,#212,#211,$,$);\n"
            "#220=IFCCARTESIANPOINT((0.25,0.6));\n#221=IFCAXIS2PLACEMENT2D(#220,$);\n"
            "#222=IFCRECTANGLEPROFILEDEF(.AREA.,$,#221,0.5,1.2);\n"
            "#223=IFCEXTRUDEDAREASOLID(#222,$,#315,0.5);\n"
            "#224=IFCSHAPEREPRESENTATION(#5,'Body','SweptSolid',(#223));\n"
            "#225=IFCPRODUCTDEFINITIONSHAPE($,$,(#224));\n";
    for (int i = 0; i < n; ++i) {
        const std::string base = std::to_string(1000 + 4 * i);
        const auto id = [&](int k) { return "#" + std::to_string(1000 + 4 * i + k); };
        data += id(0) + "=" + point(i + 0.25, -0.1, 1.25) + ";\n" + id(1) +
                "=IFCLOCALPLACEMENT($," + "#" + std::to_string(100000 + i) + ");\n#" +
                std::to_string(100000 + i) + "=IFCAXIS2PLACEMENT3D(" + id(0) + ",$,$);\n" + id(2) +
                "=IFCOPENINGELEMENT('o" + base + "',$,$,$,$," + id(1) + ",#225,$,.OPENING.);\n" +
                id(3) + "=IFCRELVOIDSELEMENT('r" + base + "',$,$,$,#400," + id(2) + ");\n";
    }
    return ifc_file(data);
}

TEST(OpeningCutPipeline, HostWithTwoHundredOpeningsFinishesWithinItsBudgets) {
    // The windows are extruded upwards, not through the wall, so the parametric rectangle rebuild
    // leaves them to the prism step. The host is split between the openings before the cuts, so
    // each cut costs about the same; 500 openings are timed by `tessik-bench prism-cut-openings`,
    // this count is what the sanitizer build cuts in a few seconds.
    const int n = 200;
    RecordingSink sink;
    const ProcessingResult r = run(wall_with_windows(n), sink);
    if (r.stats.diagnostics)
        for (const auto& u : r.stats.diagnostics->unmeshed_products)
            ADD_FAILURE() << "#" << u.express_id << " " << u.ifc_type << ": " << u.reason;
    const auto walls = volumes_of(sink, "IfcWall");
    ASSERT_TRUE(walls.contains(400));
    EXPECT_NEAR(walls.at(400), n * 3.0 - n * 0.25, 1e-6 * n);
    EXPECT_NEAR(walls.at(401), 3.0, 1e-6);
}

TEST(OpeningCutPipeline, AHostStoppedByItsBudgetLeavesNoMesh) {
    const std::string bytes = wall_with_windows(20);
    ProcessingRequest request;
    request.product_budgets = ProductBudgets::unlimited();
    request.product_budgets.work = 1;
    RecordingSink sink;
    const ProcessingResult r = process(bytes, request, sink);
    // Neither the cut host nor its uncut body, nor a part of either, is kept.
    EXPECT_TRUE(sink.meshes.empty());
    EXPECT_FALSE(r.cancelled);
    ASSERT_TRUE(r.stats.diagnostics);
    bool refused = false;
    for (const auto& u : r.stats.diagnostics->unmeshed_products)
        refused = refused || (u.express_id == 400 &&
                              u.reason.find("resource admission refused") != std::string::npos);
    EXPECT_TRUE(refused);
    // Run again without the budget, the host is cut whole.
    RecordingSink again;
    run(bytes, again);
    const auto walls = volumes_of(again, "IfcWall");
    ASSERT_TRUE(walls.contains(400));
    EXPECT_NEAR(walls.at(400), 20 * 3.0 - 20 * 0.25, 1e-6);
}

} // namespace
