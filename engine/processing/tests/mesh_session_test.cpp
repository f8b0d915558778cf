// A mesh session: prepared once, meshed in calls over any subset of its jobs. The meshes of all
// calls together are those of one `process` run, whatever the call sizes and their order; jobs
// that are not the session's are skipped; a prebuilt index gives the scan's own jobs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>

#include "parallel_scan.hpp"
#include "processing_test_support.hpp"
#include "tessik/processing/mesh_session.hpp"
#include "test_support.hpp"

namespace {

using namespace tessik::processing;
using tessik::processing::test::ifc_file;
using tessik::processing::test::RecordingSink;

template <class T>
bool same_bits(const std::vector<T>& a, const std::vector<T>& b) {
    // The size test comes first so that memcmp never reads past the shorter vector. The empty test
    // is needed because data() of an empty vector may be null, which memcmp must not be given.
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// The length is part of the array type, so arrays of different lengths do not compile here and no
// size check is needed.
template <class T, std::size_t N>
bool same_bits(const std::array<T, N>& a, const std::array<T, N>& b) {
    return std::memcmp(a.data(), b.data(), N * sizeof(T)) == 0;
}

// A total order over what the comparison reads, so that the meshes of one id (a type object with
// several maps has several jobs, which calls may deliver in any order) line up.
bool mesh_before(const MeshData& a, const MeshData& b) {
    // Views the vector's or array's storage without copying it, so the view is valid only while
    // the mesh lives. The resulting order is that of raw bytes, not of numbers, which is enough
    // for lining up two lists.
    const auto bytes = [](const auto& v) {
        return std::string_view(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(v[0]));
    };
    // Compared left to right: indices count only when the positions are identical, colour only
    // when both are, and so on.
    return std::tuple(bytes(a.positions), bytes(a.indices), bytes(a.color), bytes(a.origin)) <
           std::tuple(bytes(b.positions), bytes(b.indices), bytes(b.color), bytes(b.origin));
}

// The map holds pointers into `meshes`, so that vector must outlive the result and must not be
// resized meanwhile. Sorting each id's list makes it independent of the order in which the meshes
// arrived.
std::map<std::uint32_t, std::vector<const MeshData*>> by_id(const std::vector<MeshData>& meshes) {
    std::map<std::uint32_t, std::vector<const MeshData*>> out;
    for (const MeshData& m : meshes) out[m.express_id].push_back(&m);
    for (auto& [id, list] : out)
        std::sort(list.begin(), list.end(),
                  [](const MeshData* a, const MeshData* b) { return mesh_before(*a, *b); });
    return out;
}

// Equal map sizes plus every wanted id being found means both sides hold the same ids. The ASSERT
// macros return from this helper only, so the calling test goes on after a failure here.
void expect_same_meshes(const std::vector<MeshData>& expected, const std::vector<MeshData>& got) {
    const auto want = by_id(expected);
    const auto have = by_id(got);
    ASSERT_EQ(want.size(), have.size());
    for (const auto& [id, list] : want) {
        SCOPED_TRACE("#" + std::to_string(id));
        const auto found = have.find(id);
        ASSERT_NE(found, have.end());
        ASSERT_EQ(list.size(), found->second.size());
        for (std::size_t i = 0; i < list.size(); ++i) {
            const MeshData& a = *list[i];
            const MeshData& b = *found->second[i];
            EXPECT_TRUE(same_bits(a.positions, b.positions));
            EXPECT_TRUE(same_bits(a.normals, b.normals));
            EXPECT_TRUE(same_bits(a.indices, b.indices));
            EXPECT_TRUE(same_bits(a.color, b.color));
            EXPECT_TRUE(same_bits(a.origin, b.origin));
            // Presence is compared on its own first. A transform on one side only is then reported
            // as a failure, and the bits are read only when both optionals hold a value.
            EXPECT_EQ(a.transform.has_value(), b.transform.has_value());
            if (a.transform && b.transform) {
                EXPECT_TRUE(same_bits(*a.transform, *b.transform));
            }
            EXPECT_EQ(a.ifc_type_name, b.ifc_type_name);
            EXPECT_EQ(a.global_id, b.global_id);
            EXPECT_EQ(a.name, b.name);
            EXPECT_EQ(a.kind, b.kind);
        }
    }
}

// The express ids of a report's unmeshed products and of its products with withheld meshes,
// each list sorted.
using Unmeshed = std::pair<std::vector<std::uint32_t>, std::vector<std::uint32_t>>;

// Sorts after each addition, so the totals of many calls compare equal to one report whatever
// order the calls came in. Duplicates are kept: a product named by two calls but once by the run
// would show as a difference. An absent report adds nothing.
void add_unmeshed(Unmeshed& to, const std::optional<GeometryDiagnostics>& report) {
    if (!report) return;
    for (const auto& u : report->unmeshed_products) to.first.push_back(u.express_id);
    for (const auto& u : report->withheld_meshes) to.second.push_back(u.express_id);
    std::ranges::sort(to.first);
    std::ranges::sort(to.second);
}

struct Calls {
    std::vector<MeshData> meshes;
    Unmeshed unmeshed;
};

// Every job once, in calls of `call_size` jobs sent in a shuffled order.
Calls mesh_in_calls(MeshSession& session, std::size_t call_size, std::uint32_t seed) {
    // The calls below are subspans of this list and copy no jobs, so the session must stay alive
    // until the last one is meshed.
    const std::span<const SessionJob> jobs = session.jobs();
    std::vector<std::span<const SessionJob>> calls;
    // The last call takes what is left: 10 jobs with a call size of 7 give calls of 7 and 3. The
    // call size must not be 0, or `start` would never advance.
    for (std::size_t start = 0; start < jobs.size(); start += call_size)
        calls.push_back(jobs.subspan(start, std::min(call_size, jobs.size() - start)));
    // A fixed seed repeats the same order on each run with the same standard library. Only the
    // calls are shuffled; the jobs inside one call keep their order.
    std::mt19937 random(seed);
    std::shuffle(calls.begin(), calls.end(), random);
    Calls out;
    for (const auto call : calls) {
        SessionBatch batch = session.mesh(call);
        for (MeshData& m : batch.meshes) out.meshes.push_back(std::move(m));
        add_unmeshed(out.unmeshed, batch.diagnostics);
    }
    return out;
}

struct SampleCase {
    const char* name;
    std::size_t call_size;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SampleCase. Without it a failure would print the parameter as raw bytes.
void PrintTo(const SampleCase& c, std::ostream* out) {
    *out << c.name << " in calls of " << c.call_size;
}

class SessionSamples : public ::testing::TestWithParam<SampleCase> {};

// One `process` run is the reference. The session gets a deliberately different request and must
// still agree with it on sink calls, metadata, placements, meshes and unmeshed products.
TEST_P(SessionSamples, CallsTogetherMeshWhatProcessMeshes) {
    TESSIK_REQUIRE_SHARED_IFC();
    const auto path = tessik::test::shared_ifc_dir() / "real-models" / GetParam().name;
    if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " not present";
    const std::string bytes = tessik::test::read_file(path);

    ProcessingRequest whole;
    // The reference meshes are read from the result, not from the sink, so the run has to keep
    // them.
    whole.keep_meshes = true;
    RecordingSink run_sink;
    const ProcessingResult expected = process(bytes, whole, run_sink);
    ASSERT_FALSE(expected.meshes.empty());

    // What picks a run's jobs, orders and chunks them, defers its styles or makes instance
    // records is not the session's: it meshes every job with the complete styles, baked.
    ProcessingRequest chunked;
    chunked.progressive = true;
    chunked.first_batch_size = 1;
    chunked.batch_size = 3;
    chunked.keep_meshes = true;
    chunked.instancing = true;
    RecordingSink session_sink;
    const auto session = MeshSession::prepare(bytes, chunked, session_sink);
    ASSERT_TRUE(session);
    // The sink hears what a run's hears before its first batch, and no batch.
    std::vector<std::string> before_meshes = run_sink.calls;
    // Only the run's list is filtered. A batch sent to the session's sink would stay in its list
    // and fail the comparison.
    std::erase_if(before_meshes, [](const std::string& call) { return call.starts_with("batch"); });
    EXPECT_EQ(session_sink.calls, before_meshes);
    EXPECT_EQ(session->jobs().size(), expected.metadata.geometry_entity_count);
    for (std::size_t i = 0; i < session->jobs().size(); ++i) ASSERT_EQ(session->jobs()[i].index, i);

    const ModelMetadata& metadata = session->metadata();
    EXPECT_EQ(metadata.frame, expected.metadata.frame);
    EXPECT_TRUE(same_bits(metadata.rtc_offset, expected.metadata.rtc_offset));
    EXPECT_EQ(metadata.has_rtc_offset, expected.metadata.has_rtc_offset);
    EXPECT_EQ(metadata.length_unit_scale, expected.metadata.length_unit_scale);
    EXPECT_EQ(metadata.schema_version, expected.metadata.schema_version);
    EXPECT_EQ(metadata.entity_count, expected.metadata.entity_count);
    EXPECT_EQ(metadata.georeferencing.has_value(), expected.metadata.georeferencing.has_value());
    EXPECT_EQ(session->site_placement(), expected.site_placement);
    EXPECT_EQ(session->building_placement(), expected.building_placement);

    const Calls calls = mesh_in_calls(*session, GetParam().call_size, 80);
    expect_same_meshes(expected.meshes, calls.meshes);
    // The calls' reports together name the products the run's report names.
    Unmeshed whole_run;
    add_unmeshed(whole_run, expected.stats.diagnostics);
    // Both sides are sorted pairs of id lists, so a product missing from the calls, or reported
    // more often than in the run, fails here.
    EXPECT_EQ(calls.unmeshed, whole_run);
}

// Two files appear with both 7 and 300 jobs per call, so the same reference is checked against a
// fine and a coarse split.
INSTANTIATE_TEST_SUITE_P(RealModels, SessionSamples,
                         ::testing::Values(SampleCase{"IfcOpenHouse_IFC4.ifc", 7},
                                           SampleCase{"IfcOpenHouse_IFC4.ifc", 300},
                                           SampleCase{"ISSUE_021_Mini Project.ifc", 7},
                                           SampleCase{"tested_sample_project.ifc", 7},
                                           SampleCase{"tested_sample_project.ifc", 300}));

// Two walls, each a 1 m cube at its own place; the project in metres.
const std::string TWO_BOXES =
    ifc_file(test::HEADER_RECORDS +
             "#200=IFCCARTESIANPOINT((0.5,0.5));\n#201=IFCAXIS2PLACEMENT2D(#200,$);\n"
             "#202=IFCRECTANGLEPROFILEDEF(.AREA.,$,#201,1.0,1.0);\n"
             "#203=IFCEXTRUDEDAREASOLID(#202,$,#315,1.0);\n"
             "#204=IFCSHAPEREPRESENTATION(#5,'Body','SweptSolid',(#203));\n"
             "#205=IFCPRODUCTDEFINITIONSHAPE($,$,(#204));\n"
             "#210=IFCCARTESIANPOINT((5.0,0.0,0.0));\n#211=IFCAXIS2PLACEMENT3D(#210,$,$);\n"
             "#212=IFCLOCALPLACEMENT($,#211);\n"
             "#400=IFCWALL('0aaaaaaaaaaaaaaaaaaaaa',$,'first',$,$,#306,#205,$,$);\n"
             "#401=IFCWALL('0bbbbbbbbbbbbbbbbbbbbb',$,'second',$,$,#212,#205,$,$);\n");

TEST(MeshSession, SkipsJobsThatAreNotItsOwnAndMeshesRepeatsAlike) {
    RecordingSink sink;
    const auto session = MeshSession::prepare(TWO_BOXES, ProcessingRequest{}, sink);
    ASSERT_EQ(session->jobs().size(), 2u);
    const SessionJob first = session->jobs()[0];
    const SessionJob second = session->jobs()[1];
    EXPECT_EQ(first, (SessionJob{400, 0, 0}));

    // `meshed` lists the express ids in the order the batch must return them, one entry per mesh.
    struct Case {
        const char* what;
        std::vector<SessionJob> asked;
        std::vector<std::uint32_t> meshed;
    };
    // With two jobs the valid indices are 0 and 1, so index 2 is out of range. {401, 0, 0} has a
    // valid index, but job 0 belongs to #400, so id and index disagree and it is skipped. In the
    // last case {7, 9, 0} drops out without disturbing the order of its neighbours.
    const Case cases[] = {
        {"nothing", {}, {}},
        {"out of range", {{400, 2, 0}, {400, 0xffffffffu, 0}}, {}},
        {"id of another job", {{401, 0, 0}, {400, 1, 0}}, {}},
        {"repeated in one call", {first, first, second, first}, {400, 400, 401, 400}},
        {"the given order", {second, {7, 9, 0}, first}, {401, 400}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SessionBatch batch = session->mesh(c.asked);
        std::vector<std::uint32_t> ids;
        for (const MeshData& m : batch.meshes) ids.push_back(m.express_id);
        EXPECT_EQ(ids, c.meshed);
        // Neither a skipped job nor a repeated one counts as an unmeshed product.
        EXPECT_FALSE(batch.diagnostics);
        // A repeat is meshed as its first listing is, identity included.
        for (const MeshData& m : batch.meshes) {
            // The search always succeeds, as `m` itself is in the list. The first mesh of an id is
            // compared with itself, the later ones with that first.
            const MeshData& first_of_id =
                *std::ranges::find(batch.meshes, m.express_id, &MeshData::express_id);
            EXPECT_TRUE(same_bits(m.positions, first_of_id.positions));
            EXPECT_EQ(m.name, first_of_id.name);
        }
    }
    // Meshed again in a later call, a job comes out as it did the first time.
    const SessionBatch once = session->mesh(std::vector{first});
    const SessionBatch again = session->mesh(std::vector{first});
    ASSERT_EQ(once.meshes.size(), 1u);
    ASSERT_EQ(again.meshes.size(), 1u);
    EXPECT_TRUE(same_bits(once.meshes[0].positions, again.meshes[0].positions));
    // Checked on the second call, since a session that gave its strings away with the first mesh
    // would have none left here.
    EXPECT_EQ(again.meshes[0].global_id, "0aaaaaaaaaaaaaaaaaaaaa");
    EXPECT_EQ(again.meshes[0].name, "first");
}

// Each call reports its own products: a product without a representation is unmeshed in the call
// that asked for it, and in no later call.
TEST(MeshSession, DiagnosticsBelongToTheirCall) {
    const std::string bytes =
        ifc_file(test::HEADER_RECORDS + "#11=IFCWALL('w1',$,'bare',$,$,$,$,$,$);\n"
                                        "#12=IFCWALL('w2',$,'bare too',$,$,$,$,$,$);\n");
    RecordingSink sink;
    const auto session = MeshSession::prepare(bytes, ProcessingRequest{}, sink);
    ASSERT_EQ(session->jobs().size(), 2u);
    // Preparing does not report the bare walls; they are named only once a call asks for them.
    EXPECT_FALSE(session->preparation_diagnostics());
    // Job 0 is asked for again after job 1. Exactly one entry per call shows both that nothing
    // carries over from earlier calls and that a product already reported is reported again.
    for (const std::size_t job : {0u, 1u, 0u}) {
        SCOPED_TRACE(job);
        const SessionBatch batch = session->mesh(session->jobs().subspan(job, 1));
        EXPECT_TRUE(batch.meshes.empty());
        ASSERT_TRUE(batch.diagnostics);
        ASSERT_EQ(batch.diagnostics->unmeshed_products.size(), 1u);
        EXPECT_EQ(batch.diagnostics->unmeshed_products[0].express_id,
                  session->jobs()[job].express_id);
    }
    // An empty call has no report, even after three calls that each had one.
    EXPECT_FALSE(session->mesh({}).diagnostics);
}

TEST(MeshSession, ListsEveryJobInFileOrderWhateverTheRequestFilters) {
    const std::string bytes =
        ifc_file(test::HEADER_RECORDS + "#10=IFCDOOR('d',$,$,$,$,$,$,$,$);\n"
                                        "#11=IFCWALL('w1',$,$,$,$,$,$,$,$);\n"
                                        "#12=IFCWALL('w2',$,$,$,$,$,$,$,$);\n");
    ProcessingRequest request;
    request.progressive = true;
    // The filter names #12 alone, yet the door and the other wall must still be listed.
    request.id_filter = std::make_shared<const std::unordered_set<std::uint32_t>>(
        std::unordered_set<std::uint32_t>{12});
    RecordingSink sink;
    const auto session = MeshSession::prepare(bytes, request, sink);
    // The second field is the position in the list, so it runs 0, 1, 2 in file order across the
    // different types.
    EXPECT_TRUE(std::ranges::equal(session->jobs(),
                                   std::vector<SessionJob>{{10, 0, 0}, {11, 1, 0}, {12, 2, 0}}));
    EXPECT_EQ(session->metadata().geometry_entity_count, 3u);
}

TEST(MeshSession, RefusedLengthUnitLeavesNoJobs) {
    const std::string& bytes = test::REFUSED_LENGTH_UNIT_MODEL;
    RecordingSink sink;
    const auto session = MeshSession::prepare(bytes, ProcessingRequest{}, sink);
    // The job list is empty although the metadata below still counts two geometry entities, so the
    // two numbers need not agree when the unit is refused.
    EXPECT_TRUE(session->jobs().empty());
    EXPECT_FALSE(session->metadata().length_unit_scale);
    // This is the express id of the refused unit factor, the same #4 that the reason text names.
    EXPECT_EQ(session->metadata().refused_length_unit, 4u);
    EXPECT_EQ(session->metadata().geometry_entity_count, 2u);
    // The products are still named, each with why.
    ASSERT_TRUE(session->preparation_diagnostics());
    const auto& unmeshed = session->preparation_diagnostics()->unmeshed_products;
    ASSERT_EQ(unmeshed.size(), 2u);
    EXPECT_EQ(unmeshed[0].express_id, 11u);
    EXPECT_EQ(unmeshed[1].reason,
              "Length unit factor #4 is not a positive finite number; geometry refused");
    // What a caller may still ask for is none of the session's.
    const SessionBatch batch = session->mesh(std::vector<SessionJob>{{11, 0, 0}});
    // With no jobs even index 0 is out of range, so #11 is skipped like any foreign job. Its
    // reason stays in the preparation report and is not repeated by the call.
    EXPECT_TRUE(batch.meshes.empty());
    EXPECT_FALSE(batch.diagnostics);
}

TEST(MeshSession, PrebuiltIndexGivesTheScansJobs) {
    std::vector<std::pair<std::string, std::string>> files = {{"two boxes", TWO_BOXES}};
    const auto sample = tessik::test::shared_ifc_dir() / "real-models" / "IfcOpenHouse_IFC4.ifc";
    // The synthetic model is always checked; the real one joins only where the sample is present,
    // so the test needs no skip.
    if (std::filesystem::exists(sample))
        files.emplace_back("IfcOpenHouse", tessik::test::read_file(sample));
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        RecordingSink sink;
        const auto scanned = MeshSession::prepare(bytes, ProcessingRequest{}, sink);
        const auto index = std::make_shared<const tessik::core::EntityIndexMap>(
            parallel_scan::native::build(bytes));
        const auto indexed =
            MeshSession::prepare(bytes, ProcessingRequest{}.with_index(index), sink);
        // Two empty job lists would compare equal and prove nothing.
        ASSERT_FALSE(scanned->jobs().empty());
        EXPECT_TRUE(std::ranges::equal(scanned->jobs(), indexed->jobs()));
        EXPECT_EQ(scanned->metadata().frame, indexed->metadata().frame);
        // Both batches are temporaries that live until the end of this statement, which keeps the
        // mesh pointers taken inside the helper valid.
        expect_same_meshes(scanned->mesh(scanned->jobs()).meshes,
                           indexed->mesh(indexed->jobs()).meshes);
    }
}

} // namespace
