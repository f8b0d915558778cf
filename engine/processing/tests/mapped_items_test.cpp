// Mapped items through the whole pipeline: the mapped-shape samples mesh every product with the
// volumes their operators give, and in the real models no door, window or furnishing is left
// unmeshed because of its IfcMappedItem: it meshes, or names the item family it is waiting for.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "processing_test_support.hpp"
#include "test_support.hpp"

namespace {

using namespace tessik::processing;
using tessik::processing::test::RecordingSink;
using tessik::processing::test::volume_of;

ProcessingResult run(const std::filesystem::path& path, RecordingSink& sink) {
    const std::string bytes = tessik::test::read_file(path);
    return process(bytes, ProcessingRequest{}, sink);
}

TEST(MappedPipeline, MappedShapeSamplesMeshEveryProduct) {
    TESSIK_REQUIRE_SHARED_IFC();
    // The non-uniform operators of the last sample omit Scale2, which takes Scale (0.5): its four
    // half-scale placements of a 1 x 1 x 2 m block come to 2 m³, not 4.
    const std::pair<const char*, double> samples[] = {
        {"mapped-shape-with-transformation.ifc", -1.0},
        {"mapped-shape-without-transformation.ifc", -1.0},
        {"mapped-shape-with-multiple-items.ifc", 2.0},
    };
    for (const auto& [name, expected] : samples) {
        SCOPED_TRACE(name);
        RecordingSink sink;
        const ProcessingResult r =
            run(tessik::test::shared_ifc_dir() / "samples-ifc4x3" / name, sink);
        ASSERT_FALSE(sink.meshes.empty());
        if (r.stats.diagnostics)
            for (const auto& u : r.stats.diagnostics->unmeshed_products)
                ADD_FAILURE() << "#" << u.express_id << " " << u.ifc_type << ": " << u.reason;
        std::map<std::uint32_t, double> volumes;
        for (const MeshData& m : sink.meshes) volumes[m.express_id] += volume_of(m);
        for (const auto& [id, volume] : volumes) {
            EXPECT_GT(volume, 0.0) << "#" << id;
            if (expected > 0) {
                EXPECT_NEAR(volume, expected, 1e-6) << "#" << id;
            }
        }
    }
}

bool placed_library_type(const std::string& type) {
    static const std::set<std::string> types = {"IfcDoor",
                                                "IfcWindow",
                                                "IfcFurnishingElement",
                                                "IfcFurniture",
                                                "IfcSystemFurnitureElement",
                                                "IfcDoorStandardCase",
                                                "IfcWindowStandardCase"};
    return types.contains(type);
}

TEST(MappedPipeline, RealModelsLeaveNoProductUnmeshedForItsMappedItem) {
    TESSIK_REQUIRE_SHARED_IFC();
    std::size_t total = 0;
    for (const char* name : {"IfcOpenHouse_IFC4.ifc", "tested_sample_project.ifc", "example.ifc"}) {
        SCOPED_TRACE(name);
        RecordingSink sink;
        const ProcessingResult r = run(tessik::test::shared_ifc_dir() / "real-models" / name, sink);
        std::size_t meshed = 0;
        std::set<std::uint32_t> seen;
        for (const MeshData& m : sink.meshes)
            if (placed_library_type(m.ifc_type_name) && seen.insert(m.express_id).second) ++meshed;
        std::size_t waiting = 0;
        if (r.stats.diagnostics)
            for (const auto& u : r.stats.diagnostics->unmeshed_products) {
                EXPECT_EQ(u.reason.find("IfcMappedItem"), std::string::npos)
                    << "#" << u.express_id << " " << u.ifc_type << ": " << u.reason;
                if (!placed_library_type(u.ifc_type)) continue;
                ++waiting;
                // The family its source is made of, still to be built; or a product that names
                // no representation at all.
                std::cout << "  #" << u.express_id << " " << u.ifc_type << ": " << u.reason << "\n";
                EXPECT_TRUE(u.reason.rfind("dropped representation items: ", 0) == 0 ||
                            u.reason == "the product has no geometry")
                    << "#" << u.express_id << " " << u.ifc_type << ": " << u.reason;
                EXPECT_EQ(u.reason.find("IfcMappedItem"), std::string::npos);
            }
        std::cout << name << ": " << meshed << " doors, windows and furnishings meshed, " << waiting
                  << " waiting for their item family\n";
        total += meshed + waiting;
    }
    EXPECT_GT(total, 0u);
}

} // namespace

// A mapped source whose only item has a processor but fails (its swept area is a point, not a
// profile) is dropped and counted by its type; the product's entry says the item was dropped,
// not that its type has no processor.
TEST(MappedPipeline, DroppedItemOfABuiltInFamilyIsNamedAsDroppedNotUnsupported) {
    const std::string bytes = tessik::processing::test::ifc_file(
        "#1=IFCPROJECT('0YvctVUKr0kugbFTf53O9L',$,'P',$,$,$,$,$,#2);\n"
        "#2=IFCUNITASSIGNMENT((#3));\n#3=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);\n"
        "#10=IFCCARTESIANPOINT((0.,0.,0.));\n#11=IFCAXIS2PLACEMENT3D(#10,$,$);\n"
        "#12=IFCDIRECTION((0.,0.,1.));\n"
        "#20=IFCEXTRUDEDAREASOLID(#10,#11,#12,1.);\n"
        "#21=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',(#20));\n"
        "#22=IFCREPRESENTATIONMAP(#11,#21);\n"
        "#23=IFCMAPPEDITEM(#22,#24);\n"
        "#24=IFCCARTESIANTRANSFORMATIONOPERATOR3D($,$,#10,$,$);\n"
        "#25=IFCSHAPEREPRESENTATION($,'Body','MappedRepresentation',(#23));\n"
        "#26=IFCPRODUCTDEFINITIONSHAPE($,$,(#25));\n"
        "#30=IFCFURNITURE('f',$,$,$,$,$,#26,$,$);\n");
    RecordingSink sink;
    const ProcessingResult r = process(bytes, ProcessingRequest{}, sink);
    EXPECT_TRUE(sink.meshes.empty());
    ASSERT_TRUE(r.stats.diagnostics);
    const auto& d = *r.stats.diagnostics;
    ASSERT_EQ(d.unmeshed_products.size(), 1u);
    EXPECT_EQ(d.unmeshed_products[0].reason,
              "dropped representation items: IfcExtrudedAreaSolid=1");
    EXPECT_EQ(d.total_unsupported_items, 1u);
}
