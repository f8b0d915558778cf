// The processing driver: the order of sink calls, chunked delivery, filters, a refused length
// unit, cancellation, and every sample model processed with every unmeshed job reported.
#include <gtest/gtest.h>

#include <set>

#include "execute.hpp"
#include "processing_test_support.hpp"
#include "tessik/core/worker_pool.hpp"
#include "test_support.hpp"

namespace {

using namespace tessik::processing;
using tessik::processing::test::ifc_file;
using tessik::processing::test::RecordingSink;

// Six records, of which the door and the two walls count as geometry. None has a representation,
// so each of the three jobs ends without a mesh and must be reported. The door has the lowest id,
// so a run in file order gives 10, 11, 12 and can be told from one sorted by priority.
const std::string THREE_WALLS =
    ifc_file("#1=IFCPROJECT('0YvctVUKr0kugbFTf53O9L',$,'P',$,$,$,$,$,#2);\n"
             "#2=IFCUNITASSIGNMENT((#3));\n#3=IFCSIUNIT(*,.LENGTHUNIT.,.MILLI.,.METRE.);\n"
             "#10=IFCDOOR('d',$,$,$,$,$,$,$,$);\n"
             "#11=IFCWALL('w1',$,'first',$,$,$,$,$,$);\n"
             "#12=IFCWALL('w2',$,$,$,$,$,$,$,$);\n");

// The ids keep the order of the diagnostics list, which the order tests rely on. Absent
// diagnostics give an empty list too, so an empty result alone doesn't tell the two cases apart.
std::vector<std::uint32_t> unmeshed_ids(const ProcessingResult& r) {
    std::vector<std::uint32_t> ids;
    if (r.stats.diagnostics)
        for (const auto& u : r.stats.diagnostics->unmeshed_products) ids.push_back(u.express_id);
    return ids;
}

TEST(Process, EmptyInputCallsFrameThenAudit) {
    RecordingSink sink;
    const ProcessingResult r = process("", ProcessingRequest{}, sink);
    EXPECT_EQ(sink.calls, (std::vector<std::string>{"frame 2", "audit"}));
    // With no header to read, the schema falls back to IFC4.
    EXPECT_EQ(r.metadata.schema_version, "IFC4");
    EXPECT_TRUE(r.meshes.empty());
    EXPECT_FALSE(r.stats.diagnostics);
    EXPECT_FALSE(r.cancelled);
    RecordingSink again;
    EXPECT_FALSE(process_observed(THREE_WALLS, ProcessingRequest{}, again).second)
        << "no ambient scope outside any account";
}

TEST(Process, ReportsEveryJobWithoutMeshInJobOrder) {
    for (const bool progressive : {false, true}) {
        RecordingSink sink;
        ProcessingRequest request;
        request.progressive = progressive;
        // A first size of 1 is smaller than the three jobs and 1000 is larger than all of them, so
        // the progressive run must still join its results into one ordered list.
        request.first_batch_size = 1;
        request.batch_size = 1000;
        const ProcessingResult r = process(THREE_WALLS, request, sink);
        EXPECT_EQ(r.metadata.entity_count, 6u);
        EXPECT_EQ(r.metadata.geometry_entity_count, 3u);
        // The MILLI prefix on METRE gives 0.001. The scale is optional, so the comparison also
        // demands that it is set.
        EXPECT_EQ(r.metadata.length_unit_scale, 0.001);
        // Sorted by priority the walls come before the door.
        EXPECT_EQ(unmeshed_ids(r), progressive ? (std::vector<std::uint32_t>{11, 12, 10})
                                               : (std::vector<std::uint32_t>{10, 11, 12}));
        ASSERT_TRUE(r.stats.diagnostics);
        // Both indices pick wall #11: it is at 0 in the order 11, 12, 10 and at 1 in the order 10,
        // 11, 12.
        const auto& first = r.stats.diagnostics->unmeshed_products[progressive ? 0 : 1];
        EXPECT_EQ(first.ifc_type, "IfcWall");
        EXPECT_EQ(first.global_id, "w1") << "identity filled before the job ran";
        EXPECT_FALSE(first.reason.empty());
    }
}

TEST(Process, IdFilter) {
    ProcessingRequest request;
    // A filter that is set but empty lets nothing through, unlike a request without a filter,
    // which runs all three jobs. With no jobs there is nothing to report, so the diagnostics stay
    // absent.
    request.id_filter = std::make_shared<const std::unordered_set<std::uint32_t>>();
    RecordingSink sink;
    ProcessingResult r = process(THREE_WALLS, request, sink);
    EXPECT_EQ(r.metadata.geometry_entity_count, 0u);
    EXPECT_EQ(sink.calls, (std::vector<std::string>{"frame 2", "audit"}));
    EXPECT_FALSE(r.stats.diagnostics);

    request.id_filter = std::make_shared<const std::unordered_set<std::uint32_t>>(
        std::unordered_set<std::uint32_t>{12});
    // The sink is reused and still holds the calls of the first run, so only the result is checked
    // here.
    r = process(THREE_WALLS, request, sink);
    EXPECT_EQ(unmeshed_ids(r), (std::vector<std::uint32_t>{12}));
}

TEST(Process, PrebuiltIndexIsUsed) {
    auto map = std::make_shared<tessik::core::EntityIndexMap>();
    tessik::core::EntityDecoder d(THREE_WALLS);
    d.build_index();
    // Each lookup is dereferenced unchecked, so the ids listed must all be records of THREE_WALLS.
    for (std::uint32_t id : {1u, 2u, 3u, 10u, 11u, 12u}) map->insert_or_assign(id, *d.lookup(id));
    ProcessingRequest request = ProcessingRequest{}.with_index(map);
    RecordingSink sink;
    const ProcessingResult r = process(THREE_WALLS, request, sink);
    EXPECT_EQ(r.metadata.length_unit_scale, 0.001);
    // The same ids, order and unit scale as a run that builds its own index.
    EXPECT_EQ(unmeshed_ids(r), (std::vector<std::uint32_t>{10, 11, 12}));
}

TEST(Process, RefusedLengthUnitDropsEveryJob) {
    const std::string& bytes = test::REFUSED_LENGTH_UNIT_MODEL;
    RecordingSink sink;
    const ProcessingResult r = process(bytes, ProcessingRequest{}, sink);
    EXPECT_EQ(sink.calls, (std::vector<std::string>{"frame 2", "audit"}));
    // A refused unit leaves the scale empty rather than at some default, and the id of the refused
    // record is kept beside it.
    EXPECT_FALSE(r.metadata.length_unit_scale);
    EXPECT_EQ(r.metadata.refused_length_unit, 4u);
    EXPECT_EQ(r.metadata.geometry_entity_count, 2u);
    // Both products still count as geometry and both are refused, so the two counts agree and no
    // batch reaches the sink.
    EXPECT_EQ(r.stats.refused_products, 2u);
    EXPECT_GE(r.stats.refused_record_ids, 1u);
    // Each dropped product is listed, with the unit's error as its reason.
    EXPECT_EQ(unmeshed_ids(r), (std::vector<std::uint32_t>{11, 12}));
    for (const auto& u : r.stats.diagnostics->unmeshed_products)
        EXPECT_EQ(u.reason,
                  "Length unit factor #4 is not a positive finite number; geometry refused");
}

TEST(Process, OmittedTypeRecordsComeFirst) {
    // The @ is no valid STEP parameter value. The type record is reported as omitted ahead of the
    // frame, and the run still goes on to the audit.
    const std::string bytes = ifc_file("#106=IFCBEAMTYPE('f',$,'T',$,$,$,(#116),$,$,.BEAM.,@);\n"
                                       "#11=IFCWALL('w1',$,$,$,$,$,$,$,$);\n");
    RecordingSink sink;
    process(bytes, ProcessingRequest{}, sink);
    EXPECT_EQ(sink.calls, (std::vector<std::string>{"omitted 106", "frame 2", "audit"}));
}

// The flag is read before every chunk, the first included: set while the pass is being set up,
// no job runs, and the result says that it is not the whole model.
TEST(Process, CancelledRunSaysSo) {
    RecordingSink sink;
    // The sink and the request share this one flag, so setting it from the sink is seen by the
    // run. It must start clear, or the run would be cancelled before the audit.
    sink.cancel_in_audit = std::make_shared<std::atomic<bool>>(false);
    ProcessingRequest request = ProcessingRequest{}.with_cancel(sink.cancel_in_audit);
    ProcessingResult r = process(THREE_WALLS, request, sink);
    EXPECT_TRUE(r.cancelled);
    EXPECT_TRUE(unmeshed_ids(r).empty()) << "no job ran";
    // The scan was finished before the flag was set, so all three products are counted although
    // none was processed.
    EXPECT_EQ(r.metadata.geometry_entity_count, 3u);

    // Set before the call: the parse side still runs.
    RecordingSink again;
    // The request still holds the flag that the first run left set.
    r = process(THREE_WALLS, request, again);
    EXPECT_EQ(again.calls, (std::vector<std::string>{"frame 2", "audit"}));
    EXPECT_TRUE(r.cancelled);

    // A flag that stays clear, or a run with nothing to do, is not cancelled.
    request.cancel->store(false);
    RecordingSink clear;
    EXPECT_FALSE(
        process(THREE_WALLS,
                ProcessingRequest{}.with_cancel(std::make_shared<std::atomic<bool>>(false)), clear)
            .cancelled);
}

// Three meshes of one chunk with batch size 2: two calls with the same jobs-done count.
TEST(Delivery, BatchesOfAChunk) {
    std::vector<MeshData> meshes(5);
    // Each id equals its index, so the last mesh received shows whether the order was kept.
    for (std::size_t i = 0; i < meshes.size(); ++i) meshes[i].express_id = std::uint32_t(i);
    RecordingSink sink;
    // Five meshes at size 2 make batches of 2, 2 and 1. The 7 and 9 are passed on unchanged with
    // each of them.
    deliver_batches(meshes, 2, 7, 9, sink);
    // An empty list makes no call: no entry with 8/9 may appear.
    deliver_batches({}, 2, 8, 9, sink);
    EXPECT_EQ(sink.calls, (std::vector<std::string>{"batch 2 7/9", "batch 2 7/9", "batch 1 7/9"}));
    ASSERT_EQ(sink.meshes.size(), 5u);
    EXPECT_EQ(sink.meshes[4].express_id, 4u);
}

TEST(WorkerPool, ResultsByIndexAndThreadLimit) {
    namespace pool = tessik::core::worker_pool;
    // Sized beforehand, so each index writes its own slot and the threads need no lock.
    std::vector<std::size_t> out(1000);
    // Atomic because several workers may clear it at the same time.
    std::atomic<bool> index_in_range{true};
    pool::with_thread_limit(3, [&] {
        EXPECT_LE(pool::thread_count(), 3u);
        const std::size_t threads = pool::thread_count();
        pool::for_each_index(out.size(), [&](std::size_t i) {
            out[i] = i * i;
            // The index of a worker has to stay below the thread count, so that it can address an
            // array with one slot per thread.
            if (pool::current_thread_index() >= threads) index_in_range = false;
        });
    });
    for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], i * i);
    EXPECT_TRUE(index_in_range);
    int a = 0, b = 0;
    // Both writes must be finished when the call returns, since the sum is read straight after.
    pool::run_both([&] { a = 1; }, [&] { b = 2; });
    EXPECT_EQ(a + b, 3);
}

// Every sample model completes; the sink sees the frame and the audit before any batch; every
// job either delivered meshes or is named in the diagnostics.
TEST(Process, SampleModelsReportEveryJobWithoutMesh) {
    TESSIK_REQUIRE_SHARED_IFC();
    // Counted so that missing or nearly empty folders can't let the test pass without checking
    // anything.
    std::size_t files = 0;
    for (const char* folder : {"real-models", "samples-ifc4x3"}) {
        for (const auto& path : tessik::test::shared_ifc_files(folder)) {
            SCOPED_TRACE(path.filename().string());
            ++files;
            const std::string bytes = tessik::test::read_file(path);
            RecordingSink sink;
            ProcessingRequest request;
            request.first_batch_size = 16;
            request.batch_size = 256;
            request.keep_meshes = true;
            const ProcessingResult r = process(bytes, request, sink);
            // The kept list is exactly what was delivered, in the same order.
            ASSERT_EQ(r.meshes.size(), sink.meshes.size());
            for (std::size_t i = 0; i < r.meshes.size(); ++i) {
                ASSERT_EQ(r.meshes[i].express_id, sink.meshes[i].express_id) << "mesh " << i;
                ASSERT_EQ(r.meshes[i].positions, sink.meshes[i].positions) << "mesh " << i;
            }
            ASSERT_GE(sink.calls.size(), 2u);
            std::size_t frame_at = 0;
            // Searching backwards from position 0 makes this a test for a prefix. The loop steps
            // over the omitted records that may precede the frame.
            while (frame_at < sink.calls.size() && sink.calls[frame_at].rfind("frame", 0) != 0)
                ++frame_at;
            // Ensures that an entry follows the frame before it is read.
            ASSERT_LT(frame_at + 1, sink.calls.size());
            EXPECT_EQ(sink.calls[frame_at + 1], "audit");
            for (std::size_t i = 0; i < frame_at; ++i)
                EXPECT_EQ(sink.calls[i].rfind("omitted", 0), 0u);
            // The key is the express id plus whether the job is type geometry. A set is needed
            // because one job may deliver several meshes.
            std::set<std::pair<std::uint32_t, std::uint32_t>> jobs;
            for (const MeshData& m : sink.meshes) jobs.emplace(m.express_id, m.kind == 1);
            if (r.stats.diagnostics) {
                for (const auto& u : r.stats.diagnostics->unmeshed_products) {
                    // A failed insertion means that the job already delivered a mesh or was
                    // already reported. That is an error for a product, but allowed for an entry
                    // with a part.
                    const bool fresh = jobs.emplace(u.express_id, u.part.has_value()).second;
                    EXPECT_TRUE(fresh || u.part.has_value())
                        << "job reported twice: #" << u.express_id;
                }
            }
            std::size_t accounted = 0;
            // Type geometry is left out here and in the count below, so only product jobs are
            // compared.
            for (const auto& j : jobs) accounted += j.second ? 0 : 1;
            std::size_t product_jobs = 0;
            // A second scan with its own decoder gives the expected number of jobs independently
            // of the run's results. A product that neither delivered nor was reported makes the
            // accounted number too small.
            tessik::core::EntityDecoder decoder(bytes);
            IndexBuilder builder = IndexBuilder::for_length(bytes.size());
            for (const auto& j : scan_entities(bytes, request, decoder, &builder, true).jobs)
                product_jobs += j.is_type_geometry() ? 0 : 1;
            EXPECT_EQ(accounted, product_jobs);
            EXPECT_EQ(r.stats.meshes, sink.meshes.size());
            EXPECT_FALSE(r.cancelled);
        }
    }
    EXPECT_GT(files, 50u);
}

} // namespace
