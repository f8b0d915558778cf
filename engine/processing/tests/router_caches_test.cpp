// The run's shared router caches: an item whose content repeats under other ids, in products
// placed apart, is meshed once for the whole file, and every product's records come out exactly
// as they do when each product meshes its own item. And the decoded records a worker carries from
// job to job: later products read what earlier ones decoded, with the same meshes, and a product
// whose records hold a large point list leaves nothing behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "execute.hpp"
#include "pass_metadata.hpp"
#include "processing_test_support.hpp"
#include "scan.hpp"
#include "tessik/core/decoder.hpp"

namespace {

using namespace tessik;
using namespace tessik::processing;
using processing::test::HEADER_RECORDS;
using processing::test::ifc_file;

constexpr int PRODUCTS = 4;

// `PRODUCTS` walls, each placed 10 m further along x and each with its own copy of `item` (the
// text after "=" of the item record, which refers to `#{b}0`, `#{b}1`, ... of its own `records`,
// where {b} is the product's base id).
std::string repeated_items(const std::string& records, const std::string& item) {
    std::string data = HEADER_RECORDS;
    for (int k = 0; k < PRODUCTS; ++k) {
        const std::string b = std::to_string(50 + k);
        std::string own = records + "#" + b + "9=" + item + ";\n";
        for (std::size_t at = own.find("{b}"); at != std::string::npos; at = own.find("{b}"))
            own.replace(at, 3, b);
        data += own;
        const std::string x = std::to_string(10 * k) + ".";
        data += "#" + b + "20=IFCCARTESIANPOINT((" + x + ",0.,0.));\n#" + b +
                "21=IFCAXIS2PLACEMENT3D(#" + b + "20,$,$);\n#" + b + "22=IFCLOCALPLACEMENT(#306,#" +
                b + "21);\n#" + b + "23=IFCSHAPEREPRESENTATION(#5,'Body','SweptSolid',(#" + b +
                "9));\n#" + b + "24=IFCPRODUCTDEFINITIONSHAPE($,$,(#" + b + "23));\n#" + b +
                "25=IFCWALL('w" + b + "',$,$,$,$,#" + b + "22,#" + b + "24,$,$);\n";
    }
    return ifc_file(data);
}

struct JobsRun {
    std::vector<MeshData> meshes;
    std::uint64_t hits = 0;
    std::size_t kept = 0;
};

// Every job of the file run on this thread, with the run's caches or with none at all.
JobsRun run_jobs(const std::string& bytes, bool caches) {
    core::EntityDecoder decoder(bytes);
    IndexBuilder builder = IndexBuilder::for_length(bytes.size());
    ScanOutput scan = scan_entities(bytes, ProcessingRequest{}, decoder, &builder, true);
    const auto index = std::move(builder).finish();
    EXPECT_EQ(scan.jobs.size(), std::size_t{PRODUCTS});
    AppearanceResolver resolver({}, {}, false);
    const core::IdMap<Rgba> style_colours;
    JobMetadata metadata(resolver, style_colours, decoder);
    PassContext context(index, bytes, 1, metadata);
    if (!caches) context.router_caches = RouterCaches{};
    JobsRun run;
    for (std::size_t i = 0; i < scan.jobs.size(); ++i)
        for (MeshData& mesh : run_job(scan.jobs[i], i, context))
            run.meshes.push_back(std::move(mesh));
    if (caches) {
        run.hits = context.router_caches.dedup->hits.load();
        run.kept = context.router_caches.dedup->meshes.size();
    }
    return run;
}

struct CarriedRun {
    std::vector<MeshData> meshes;
    // Per job, in order: its express id and the records its worker carried on after it.
    std::vector<std::pair<std::uint32_t, core::decoder::EntityCache>> carried;
};

// Every job of the file on this thread; with `carry` false the worker's records are let go
// before each job.
CarriedRun run_carrying(const std::string& bytes, bool carry) {
    core::EntityDecoder decoder(bytes);
    IndexBuilder builder = IndexBuilder::for_length(bytes.size());
    ScanOutput scan = scan_entities(bytes, ProcessingRequest{}, decoder, &builder, true);
    const auto index = std::move(builder).finish();
    AppearanceResolver resolver({}, {}, false);
    const core::IdMap<Rgba> style_colours;
    JobMetadata metadata(resolver, style_colours, decoder);
    PassContext context(index, bytes, 1, metadata);
    CarriedRun run;
    for (std::size_t i = 0; i < scan.jobs.size(); ++i) {
        if (!carry) context.record_slots[0]->cache = {};
        const std::uint32_t id = scan.jobs[i].express_id;
        for (MeshData& mesh : run_job(scan.jobs[i], i, context))
            run.meshes.push_back(std::move(mesh));
        run.carried.emplace_back(id, context.record_slots[0]->cache);
    }
    return run;
}

TEST(CarriedRecords, LaterJobsReadWhatEarlierOnesDecodedAndMeshTheSame) {
    // After the walls, a proxy whose triangulated face set, a grid of 105 x 105 squares, lists
    // more corner indices than the values a worker carries on.
    constexpr int GRID = 106;
    std::string points;
    std::string triangles;
    for (int i = 0; i < GRID * GRID; ++i)
        points += std::string(i == 0 ? "" : ",") + "(" + std::to_string(i % GRID) + ".," +
                  std::to_string(i / GRID) + ".,0.)";
    for (int y = 0; y + 1 < GRID; ++y)
        for (int x = 0; x + 1 < GRID; ++x) {
            const int a = y * GRID + x + 1, b = a + 1, c = a + GRID, d = c + 1;
            triangles += std::string(triangles.empty() ? "" : ",") + "(" + std::to_string(a) + "," +
                         std::to_string(b) + "," + std::to_string(d) + "),(" + std::to_string(a) +
                         "," + std::to_string(d) + "," + std::to_string(c) + ")";
        }
    const std::string proxy = "#700=IFCCARTESIANPOINTLIST3D((" + points + "),$);\n" +
                              "#701=IFCTRIANGULATEDFACESET(#700,$,$,(" + triangles + "),$);\n" +
                              "#702=IFCSHAPEREPRESENTATION(#5,'Body','Tessellation',(#701));\n"
                              "#703=IFCPRODUCTDEFINITIONSHAPE($,$,(#702));\n"
                              "#704=IFCBUILDINGELEMENTPROXY('p',$,$,$,$,#306,#703,$,$);\n";
    std::string bytes =
        repeated_items("#{b}0=IFCCARTESIANPOINT((0.5,0.1));\n#{b}1=IFCAXIS2PLACEMENT2D(#{b}0,$);\n"
                       "#{b}2=IFCRECTANGLEPROFILEDEF(.AREA.,$,#{b}1,1.0,0.2);\n",
                       "IFCEXTRUDEDAREASOLID(#{b}2,$,#315,3.0)");
    bytes.insert(bytes.find("ENDSEC;\nEND-ISO"), proxy);

    const CarriedRun carried = run_carrying(bytes, true);
    const CarriedRun alone = run_carrying(bytes, false);
    ASSERT_EQ(carried.carried.size(), std::size_t{PRODUCTS + 1});
    ASSERT_EQ(carried.meshes.size(), alone.meshes.size());
    ASSERT_EQ(carried.meshes.size(), std::size_t{PRODUCTS + 1});
    for (std::size_t k = 0; k < carried.meshes.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(carried.meshes[k].express_id, alone.meshes[k].express_id);
        EXPECT_EQ(carried.meshes[k].positions, alone.meshes[k].positions);
        EXPECT_EQ(carried.meshes[k].indices, alone.meshes[k].indices);
        EXPECT_EQ(carried.meshes[k].transform, alone.meshes[k].transform);
    }
    for (std::size_t k = 0; k < carried.carried.size(); ++k) {
        const auto& [id, records] = carried.carried[k];
        SCOPED_TRACE(id);
        if (id == 704) {
            // The corner indices alone are over the values a worker carries on.
            EXPECT_TRUE(records.records.empty());
            EXPECT_EQ(records.values, 0u);
            continue;
        }
        EXPECT_TRUE(records.records.contains(id));
        // Each wall job carries on the records of the walls before it.
        for (std::size_t j = 0; j < k; ++j)
            if (carried.carried[j].first != 704)
                EXPECT_TRUE(records.records.contains(carried.carried[j].first)) << j;
    }
}

TEST(RouterCaches, RepeatedItemContentIsMeshedOnceWithTheSameRecords) {
    const struct {
        const char* name;
        std::string records;
        std::string item;
    } cases[] = {
        {"extrusion",
         "#{b}0=IFCCARTESIANPOINT((0.5,0.1));\n#{b}1=IFCAXIS2PLACEMENT2D(#{b}0,$);\n"
         "#{b}2=IFCRECTANGLEPROFILEDEF(.AREA.,$,#{b}1,1.0,0.2);\n",
         "IFCEXTRUDEDAREASOLID(#{b}2,$,#315,3.0)"},
        {"boolean cut",
         "#{b}0=IFCBLOCK(#3,4.,0.3,3.);\n#{b}1=IFCCARTESIANPOINT((1.,-0.1,1.));\n"
         "#{b}2=IFCAXIS2PLACEMENT3D(#{b}1,$,$);\n#{b}3=IFCBLOCK(#{b}2,1.,0.5,1.2);\n",
         "IFCBOOLEANRESULT(.DIFFERENCE.,#{b}0,#{b}3)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = repeated_items(c.records, c.item);
        const JobsRun shared = run_jobs(bytes, true);
        const JobsRun alone = run_jobs(bytes, false);
        // One meshing: the first product's; every later product takes its mesh.
        EXPECT_EQ(shared.kept, 1u);
        EXPECT_EQ(shared.hits, std::uint64_t{PRODUCTS - 1});
        ASSERT_EQ(shared.meshes.size(), std::size_t{PRODUCTS});
        ASSERT_EQ(alone.meshes.size(), shared.meshes.size());
        for (std::size_t k = 0; k < shared.meshes.size(); ++k) {
            SCOPED_TRACE(k);
            const MeshData& a = shared.meshes[k];
            const MeshData& b = alone.meshes[k];
            EXPECT_EQ(a.express_id, b.express_id);
            EXPECT_EQ(a.positions, b.positions);
            EXPECT_EQ(a.normals, b.normals);
            EXPECT_EQ(a.indices, b.indices);
            EXPECT_EQ(a.origin, b.origin);
            EXPECT_EQ(a.transform, b.transform);
            EXPECT_EQ(a.object_bounds, b.object_bounds);
            EXPECT_EQ(a.color, b.color);
            // Delivered as its own meshing makes it: no instancing template.
            EXPECT_FALSE(a.instance_block);
            EXPECT_GT(test::volume_of(a), 0.0);
        }
        // The products stand where they are placed, though they share one item mesh.
        EXPECT_NEAR(test::extent(shared.meshes[1], 0).first -
                        test::extent(shared.meshes[0], 0).first,
                    10.0, 1e-6);
    }
}

} // namespace
