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
