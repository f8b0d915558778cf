// Products through the whole pipeline as sub-meshes: walls with a layered material cut into one
// mesh per layer, the indexed colours of a face set cut into one mesh per colour, a product that
// keeps its good items when one fails, and the order of the sink calls for every shared model.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "processing_test_support.hpp"
#include "test_support.hpp"

namespace {

using namespace tessik::processing;
using tessik::processing::test::extent;
using tessik::processing::test::HEADER_RECORDS;
using tessik::processing::test::ifc_file;
using tessik::processing::test::RecordingSink;
using tessik::processing::test::volume_of;

ProcessingResult run(const std::string& bytes, RecordingSink& sink, bool layers) {
    ProcessingRequest request;
    request.material_layers = layers;
    return process(bytes, request, sink);
}

// A 4 m long, 0.3 m thick, 3 m high wall whose layer set stacks 100, 50 and 150 mm along its
// local Y axis; the usage's material ids (#611 ... #613) become the layers' geometry ids.
std::string layered_wall(const std::string& sense) {
    return ifc_file(
        HEADER_RECORDS +
        "#200=IFCCARTESIANPOINT((2.0,0.15));\n#201=IFCAXIS2PLACEMENT2D(#200,$);\n"
        "#202=IFCRECTANGLEPROFILEDEF(.AREA.,$,#201,4.0,0.3);\n"
        "#203=IFCEXTRUDEDAREASOLID(#202,$,#315,3.0);\n"
        "#300=IFCSHAPEREPRESENTATION(#5,'Body','SweptSolid',(#203));\n"
        "#301=IFCPRODUCTDEFINITIONSHAPE($,$,(#300));\n"
        "#400=IFCWALL('w',$,$,$,$,#306,#301,$,$);\n"
        "#611=IFCMATERIAL('a',$,$);\n#612=IFCMATERIAL('b',$,$);\n#613=IFCMATERIAL('c',$,$);\n"
        "#621=IFCMATERIALLAYER(#611,0.1,$,$,$,$,$);\n"
        "#622=IFCMATERIALLAYER(#612,0.05,$,$,$,$,$);\n"
        "#623=IFCMATERIALLAYER(#613,0.15,$,$,$,$,$);\n"
        "#630=IFCMATERIALLAYERSET((#621,#622,#623),'set',$);\n"
        "#640=IFCMATERIALLAYERSETUSAGE(#630,.AXIS2.," +
        sense +
        ",0.0,$);\n"
        "#650=IFCRELASSOCIATESMATERIAL('r',$,$,$,(#400),#640);\n");
}

TEST(MaterialLayers, ALayeredWallSlicesIntoOneMeshPerLayer) {
    for (const bool positive : {true, false}) {
        SCOPED_TRACE(positive ? "positive" : "negative");
        const std::string bytes = layered_wall(positive ? ".POSITIVE." : ".NEGATIVE.");
        RecordingSink whole;
        run(bytes, whole, false);
        ASSERT_EQ(whole.meshes.size(), 1u);
        EXPECT_EQ(whole.meshes[0].kind, 0);
        const double volume = volume_of(whole.meshes[0]);
        EXPECT_NEAR(volume, 3.6, 1e-6);

        RecordingSink sliced;
        const ProcessingResult r = run(bytes, sliced, true);
        if (!positive) {
            // The stack then runs from the reference line towards negative Y, away from the
            // body: slicing leaves one piece, and the wall stays one solid.
            ASSERT_EQ(sliced.meshes.size(), 1u);
            EXPECT_NEAR(volume_of(sliced.meshes[0]), volume, 1e-6);
            continue;
        }
        ASSERT_EQ(sliced.meshes.size(), 3u);
        const double thickness[] = {0.1, 0.05, 0.15};
        const std::uint32_t ids[] = {611, 612, 613};
        double total = 0, from = 0;
        for (std::size_t i = 0; i < 3; ++i) {
            const MeshData& m = sliced.meshes[i];
            EXPECT_EQ(m.kind, 3) << "a body whose layers can be sliced";
            EXPECT_EQ(m.geometry_item, ids[i]);
            const auto [lo, hi] = extent(m, 1);
            EXPECT_NEAR(lo, from, 1e-5);
            EXPECT_NEAR(hi - lo, thickness[i], 1e-5);
            from += thickness[i];
            total += volume_of(m);
        }
        EXPECT_NEAR(total, volume, 1e-5);
        EXPECT_EQ(r.stats.meshes, 3u);
    }
}

// A 4 m long, 0.25 m thick, 3 m high wall (#400) of three layers, 125, 62.5 and 62.5 mm along
// its local Y axis, with a window (#510) in an opening (#500) 1 m wide and 1.5 m high through
// its thickness. Every length is a sum of powers of two, so the f32 meshes hold it exactly.
const std::string LAYERED_WALL_WITH_WINDOW =
    ifc_file(HEADER_RECORDS +
             "#200=IFCCARTESIANPOINT((2.0,0.125));\n#201=IFCAXIS2PLACEMENT2D(#200,$);\n"
             "#202=IFCRECTANGLEPROFILEDEF(.AREA.,$,#201,4.0,0.25);\n"
             "#203=IFCEXTRUDEDAREASOLID(#202,$,#315,3.0);\n"
             "#300=IFCSHAPEREPRESENTATION(#5,'Body','SweptSolid',(#203));\n"
             "#301=IFCPRODUCTDEFINITIONSHAPE($,$,(#300));\n"
             "#400=IFCWALL('w',$,$,$,$,#306,#301,$,$);\n"
             "#611=IFCMATERIAL('a',$,$);\n#612=IFCMATERIAL('b',$,$);\n#613=IFCMATERIAL('c',$,$);\n"
             "#621=IFCMATERIALLAYER(#611,0.125,$,$,$,$,$);\n"
             "#622=IFCMATERIALLAYER(#612,0.0625,$,$,$,$,$);\n"
             "#623=IFCMATERIALLAYER(#613,0.0625,$,$,$,$,$);\n"
             "#630=IFCMATERIALLAYERSET((#621,#622,#623),'set',$);\n"
             "#640=IFCMATERIALLAYERSETUSAGE(#630,.AXIS2.,.POSITIVE.,0.0,$);\n"
             "#650=IFCRELASSOCIATESMATERIAL('r',$,$,$,(#400),#640);\n"
             "#501=IFCLOCALPLACEMENT(#306,#3);\n"
             "#502=IFCCARTESIANPOINT((2.0,0.125));\n#503=IFCAXIS2PLACEMENT2D(#502,$);\n"
             "#504=IFCRECTANGLEPROFILEDEF(.AREA.,$,#503,1.0,0.5);\n"
             "#505=IFCCARTESIANPOINT((0.0,0.0,0.5));\n#506=IFCAXIS2PLACEMENT3D(#505,$,$);\n"
             "#507=IFCEXTRUDEDAREASOLID(#504,#506,#315,1.5);\n"
             "#508=IFCSHAPEREPRESENTATION(#5,'Body','SweptSolid',(#507));\n"
             "#509=IFCPRODUCTDEFINITIONSHAPE($,$,(#508));\n"
             "#500=IFCOPENINGELEMENT('o',$,$,$,$,#501,#509,$,.OPENING.);\n"
             "#511=IFCRECTANGLEPROFILEDEF(.AREA.,$,#503,1.0,0.0625);\n"
             "#512=IFCEXTRUDEDAREASOLID(#511,#506,#315,1.5);\n"
             "#513=IFCSHAPEREPRESENTATION(#5,'Body','SweptSolid',(#512));\n"
             "#514=IFCPRODUCTDEFINITIONSHAPE($,$,(#513));\n"
             "#510=IFCWINDOW('g',$,$,$,$,#501,#514,$,1.5,1.0,$,$,$);\n"
             "#515=IFCRELVOIDSELEMENT('v',$,$,$,#400,#500);\n"
             "#516=IFCRELFILLSELEMENT('f',$,$,$,#500,#510);\n");

// The volume of the solid a mesh bounds as the flux of its coordinate along `axis` through its
// faces: faces in planes across another axis add nothing, so a layer left open where it meets
// its neighbours (planes of constant y) still measures as the solid it bounds.
double flux_volume(const MeshData& m, int axis) {
    const int u = (axis + 1) % 3, w = (axis + 2) % 3;
    const auto p = [&](std::uint32_t i, int k) {
        return m.origin[k] + double(m.positions[3 * i + k]);
    };
    double total = 0;
    for (std::size_t t = 0; t + 2 < m.indices.size(); t += 3) {
        const std::uint32_t a = m.indices[t], b = m.indices[t + 1], c = m.indices[t + 2];
        const double cross =
            (p(b, u) - p(a, u)) * (p(c, w) - p(a, w)) - (p(b, w) - p(a, w)) * (p(c, u) - p(a, u));
        total += cross * (p(a, axis) + p(b, axis) + p(c, axis)) / 6.0;
    }
    return total;
}

// How many vertices and triangle centres of the mesh lie strictly inside the window's hole.
std::size_t inside_hole(const MeshData& m) {
    const auto inside = [](double x, double z) {
        return x > 1.5 + 1e-9 && x < 2.5 - 1e-9 && z > 0.5 + 1e-9 && z < 2.0 - 1e-9;
    };
    const auto p = [&](std::uint32_t i, int k) {
        return m.origin[k] + double(m.positions[3 * i + k]);
    };
    std::size_t n = 0;
    for (std::uint32_t v = 0; v < m.positions.size() / 3; ++v) n += inside(p(v, 0), p(v, 2));
    for (std::size_t t = 0; t + 2 < m.indices.size(); t += 3) {
        const std::uint32_t a = m.indices[t], b = m.indices[t + 1], c = m.indices[t + 2];
        n += inside((p(a, 0) + p(b, 0) + p(c, 0)) / 3, (p(a, 2) + p(b, 2) + p(c, 2)) / 3);
    }
    return n;
}

TEST(MaterialLayers, ALayeredWallWithAWindowHasItsOpeningCutFromEveryLayer) {
    const auto wall_meshes = [](const RecordingSink& sink) {
        std::vector<const MeshData*> out;
        for (const MeshData& m : sink.meshes)
            if (m.express_id == 400) out.push_back(&m);
        return out;
    };
    const auto has_window = [](const RecordingSink& sink) {
        return std::any_of(sink.meshes.begin(), sink.meshes.end(),
                           [](const MeshData& m) { return m.express_id == 510; });
    };
    const double hole = 1.0 * 1.5;

    RecordingSink whole;
    run(LAYERED_WALL_WITH_WINDOW, whole, false);
    const auto solid = wall_meshes(whole);
    ASSERT_EQ(solid.size(), 1u);
    const double wall_volume = 4.0 * 0.25 * 3.0 - hole * 0.25;
    EXPECT_NEAR(volume_of(*solid[0]), wall_volume, 1e-9 * wall_volume);
    EXPECT_TRUE(has_window(whole));

    RecordingSink sliced;
    run(LAYERED_WALL_WITH_WINDOW, sliced, true);
    EXPECT_TRUE(has_window(sliced));
    const auto layers = wall_meshes(sliced);
    ASSERT_EQ(layers.size(), 3u);
    const double thickness[] = {0.125, 0.0625, 0.0625};
    const std::uint32_t ids[] = {611, 612, 613};
    double from = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const MeshData& m = *layers[i];
        EXPECT_EQ(m.kind, 3);
        EXPECT_EQ(m.geometry_item, ids[i]);
        const double expected = (4.0 * 3.0 - hole) * thickness[i];
        EXPECT_NEAR(flux_volume(m, 0), expected, 1e-9 * expected) << "along x";
        EXPECT_NEAR(flux_volume(m, 2), expected, 1e-9 * expected) << "along z";
        EXPECT_EQ(inside_hole(m), 0u) << "the window's hole is empty";
        EXPECT_EQ(extent(m, 1), (std::pair{from, from + thickness[i]}));
        from += thickness[i];
    }
}

TEST(MaterialLayers, GeometryCasesWithLayerSetUsagesKeepTheirVolume) {
    TESSIK_REQUIRE_SHARED_IFC();
    std::size_t sliced_products = 0;
    for (const char* name :
         {"revit2011_wall2.ifc", "acad2010_objects.ifc", "1118--wall--TopoDS-shell.ifc",
          "685--wall--invalidMaterialFormat--augmented.ifc"}) {
        SCOPED_TRACE(name);
        const std::string bytes =
            tessik::test::read_file(tessik::test::shared_ifc_dir() / "geometry-cases" / name);
        RecordingSink whole, sliced;
        run(bytes, whole, false);
        run(bytes, sliced, true);
        std::map<std::uint32_t, std::pair<double, std::size_t>> before, after;
        for (const MeshData& m : whole.meshes) {
            before[m.express_id].first += volume_of(m);
            ++before[m.express_id].second;
        }
        for (const MeshData& m : sliced.meshes) {
            after[m.express_id].first += volume_of(m);
            ++after[m.express_id].second;
        }
        ASSERT_EQ(before.size(), after.size()) << "no product is lost to slicing";
        for (const auto& [id, v] : after) {
            SCOPED_TRACE(id);
            const auto& b = before[id];
            if (v.second > b.second) ++sliced_products;
            EXPECT_NEAR(v.first, b.first, 1e-4 * std::max(1.0, std::abs(b.first)));
        }
    }
    EXPECT_GT(sliced_products, 0u);
}

TEST(IndexedColours, TheIndividualColoursSampleSplitsByItsColours) {
    TESSIK_REQUIRE_SHARED_IFC();
    const std::string bytes =
        tessik::test::read_file(tessik::test::shared_ifc_dir() / "samples-ifc4x3" /
                                "tessellation-with-individual-colors.ifc");
    RecordingSink sink;
    run(bytes, sink, false);
    ASSERT_FALSE(sink.meshes.empty());
    std::map<std::uint32_t, std::set<std::array<float, 4>>> colours;
    for (const MeshData& m : sink.meshes) colours[m.express_id].insert(m.color);
    bool split = false;
    for (const auto& [id, set] : colours) split = split || set.size() >= 2;
    EXPECT_TRUE(split) << "one mesh per indexed colour";
}

TEST(SubMeshes, AProductKeepsItsGoodItemsWhenOneFails) {
    // The second item has no processor: it fails, the first box still comes out.
    const std::string bytes = ifc_file(
        HEADER_RECORDS + "#200=IFCCARTESIANPOINT((0.5,0.5));\n#201=IFCAXIS2PLACEMENT2D(#200,$);\n"
                         "#202=IFCRECTANGLEPROFILEDEF(.AREA.,$,#201,1.0,1.0);\n"
                         "#203=IFCEXTRUDEDAREASOLID(#202,$,#315,2.0);\n"
                         "#213=IFCRIGHTCIRCULARCYLINDER(#3,1.,1.);\n"
                         "#300=IFCSHAPEREPRESENTATION(#5,'Body','SweptSolid',(#203,#213));\n"
                         "#301=IFCPRODUCTDEFINITIONSHAPE($,$,(#300));\n"
                         "#400=IFCBUILDINGELEMENTPROXY('w',$,$,$,$,#306,#301,$,$);\n");
    RecordingSink sink;
    const ProcessingResult r = run(bytes, sink, false);
    if (r.stats.diagnostics)
        for (const auto& u : r.stats.diagnostics->unmeshed_products)
            ADD_FAILURE() << "#" << u.express_id << ": " << u.reason;
    ASSERT_EQ(sink.meshes.size(), 1u);
    EXPECT_EQ(sink.meshes[0].geometry_item, 203u);
    EXPECT_NEAR(volume_of(sink.meshes[0]), 2.0, 1e-9);
    ASSERT_TRUE(r.stats.diagnostics);
    EXPECT_GT(r.stats.diagnostics->total_unsupported_items, 0u) << "the failed item is recorded";
}

// The sink's calls for every shared model come in the pipeline's order: omitted type records,
// then the frame, the audit and the batches, whose progress rises to the job total.
// The models are dealt to shards in folder and name order, so CTest spreads them over the cores.
constexpr std::size_t SINK_ORDER_SHARDS = 8;

class SinkOrder : public ::testing::TestWithParam<std::size_t> {};

TEST_P(SinkOrder, EverySharedModelCallsTheSinkInOrder) {
    TESSIK_REQUIRE_SHARED_IFC();
    std::size_t files = 0, seen = 0;
    for (const char* folder : {"samples-ifc4x3", "geometry-cases", "real-models"}) {
        for (const auto& path : tessik::test::shared_ifc_files(folder)) {
            if (seen++ % SINK_ORDER_SHARDS != GetParam()) continue;
            SCOPED_TRACE(path.filename().string());
            ++files;
            const std::string bytes = tessik::test::read_file(path);
            RecordingSink sink;
            const ProcessingResult r = process(bytes, ProcessingRequest{}, sink);
            std::size_t i = 0;
            while (i < sink.calls.size() && sink.calls[i].rfind("omitted", 0) == 0) ++i;
            ASSERT_LT(i + 1, sink.calls.size());
            EXPECT_EQ(sink.calls[i].rfind("frame ", 0), 0u);
            EXPECT_EQ(sink.calls[i + 1], "audit");
            std::size_t last_done = 0, meshes = 0;
            for (std::size_t k = i + 2; k < sink.calls.size(); ++k) {
                std::size_t size = 0, done = 0, total = 0;
                ASSERT_EQ(
                    std::sscanf(sink.calls[k].c_str(), "batch %zu %zu/%zu", &size, &done, &total),
                    3)
                    << sink.calls[k];
                EXPECT_GE(done, last_done);
                EXPECT_LE(done, total);
                last_done = done;
                meshes += size;
            }
            EXPECT_EQ(meshes, r.stats.meshes);
            for (const MeshData& m : sink.meshes) EXPECT_FALSE(m.indices.empty());
        }
    }
    EXPECT_GT(files, 200u / SINK_ORDER_SHARDS);
}

INSTANTIATE_TEST_SUITE_P(Shards, SinkOrder, ::testing::Range<std::size_t>(0, SINK_ORDER_SHARDS));

} // namespace
