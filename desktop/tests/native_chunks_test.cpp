// The chunk statistics of uploaded batches: the recording rule against the chunk limits and the
// statistics object. The counters are process-wide and only grow, so the tests compare deltas.
#include "env_support.hpp"
#include "native_chunks/native_chunks.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <bit>
#include <string>
#include <vector>

namespace quovix::chunks_test {
namespace {

using env_test::ScopedEnv;
using native_chunks::UploadRecord;

// The four values are read one after another and not as one snapshot, so a difference between two
// calls is exact only while no other thread records an upload.
struct Counters {
    std::uint64_t uploads, violations, atomic_triangles, atomic_edges;
    static Counters now() {
        return {native_chunks::UPLOADS.load(), native_chunks::VIOLATIONS.load(),
                native_chunks::ATOMIC_TRIANGLES.load(), native_chunks::ATOMIC_EDGES.load()};
    }
};

// Builds a record whose sizes agree with each other, so a case breaks just the limit it overrides.
// For upload(100, 2, 4) that gives 10 vertices, 10 indices and 24 * 10 + 4 * 10 = 280 bytes. The
// box is width long in x and 1 in y and z, so width alone decides the extent.
UploadRecord upload(float width, std::uint64_t triangles, std::uint64_t edge_indices = 0) {
    UploadRecord r;
    r.vertices = 3 * triangles + edge_indices;
    r.triangles = triangles;
    r.gpu_bytes = 24 * r.vertices + 4 * (3 * triangles + edge_indices);
    r.min = {0, 0, 0};
    r.max = {width, 1, 1};
    r.edge_indices = edge_indices;
    r.opaque_transparent_indices = 3 * triangles;
    return r;
}

TEST(ChunkStats, AnUploadCountsAgainstTheLimits) {
    struct Case {
        const char* what;
        UploadRecord record;
        std::uint64_t violations;
        std::uint64_t atomic_triangles;
        std::uint64_t atomic_edges;
    };
    UploadRecord too_many_bytes = upload(10, 4);
    too_many_bytes.gpu_bytes = native_chunks::MAX_CHUNK_BYTES + 1;
    UploadRecord too_many_vertices = upload(10, 4);
    too_many_vertices.vertices = native_chunks::MAX_CHUNK_VERTICES + 1;
    UploadRecord too_many_indices = upload(10, 4);
    // One triangle more than the limit of 100000, as 3 * 100001 indices. The triangles field stays
    // at 4, so it is the index count that has to trigger the violation.
    too_many_indices.opaque_transparent_indices = 300'003;
    UploadRecord empty_box = upload(0, 1);
    // With min above max the extent is negative. Such an upload still counts as an upload but as
    // nothing else.
    empty_box.min = {1, 1, 1};
    empty_box.max = {-1, -1, -1};
    // A width of exactly 64 is within the limit. Beyond it, a single triangle or a single edge
    // (two indices) is exempt because it cannot be split, while two triangles in one upload are a
    // violation and both are counted as atomic.
    const std::vector<Case> cases{
        {"within", upload(64, 10), 0, 0, 0},
        {"one wide triangle", upload(100, 1), 0, 1, 0},
        {"one wide edge", upload(100, 0, 2), 0, 0, 1},
        {"two wide triangles", upload(100, 2), 1, 2, 0},
        {"wide and too large",
         [] {
             // Two triangles and four edge indices give two atomic triangles and two atomic edges.
             // The extent and the byte size each add a violation, hence 2.
             UploadRecord r = upload(100, 2, 4);
             r.gpu_bytes = native_chunks::MAX_CHUNK_BYTES + 1;
             return r;
         }(),
         2, 2, 2},
        {"bytes", too_many_bytes, 1, 0, 0},
        {"vertices", too_many_vertices, 1, 0, 0},
        {"indices", too_many_indices, 1, 0, 0},
        {"empty box", empty_box, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const Counters before = Counters::now();
        native_chunks::record(c.record);
        const Counters after = Counters::now();
        EXPECT_EQ(after.uploads - before.uploads, 1u) << c.what;
        EXPECT_EQ(after.violations - before.violations, c.violations) << c.what;
        EXPECT_EQ(after.atomic_triangles - before.atomic_triangles, c.atomic_triangles) << c.what;
        EXPECT_EQ(after.atomic_edges - before.atomic_edges, c.atomic_edges) << c.what;
    }
    // The extents are kept as the bit pattern of a double in an integer atomic, so they must be
    // cast back before comparing. Earlier tests in the process may have raised them further, which
    // rules out an equality check.
    EXPECT_GE(std::bit_cast<double>(native_chunks::MAX_ATOMIC_EXTENT.load()), 100.0);
    EXPECT_GE(std::bit_cast<double>(native_chunks::MAX_REGULAR_EXTENT.load()), 64.0);
    EXPECT_GE(native_chunks::MAX_VERTICES.load(), native_chunks::MAX_CHUNK_VERTICES + 1);
}

TEST(ChunkStats, TheMaximaOnlyGrow) {
    // 50 is below the extent limit of 64, so this upload feeds the regular maximum and not the
    // atomic one.
    UploadRecord large = upload(50, 5000);
    native_chunks::record(large);
    const auto triangles = native_chunks::MAX_TRIANGLES.load();
    const auto regular = native_chunks::MAX_REGULAR_EXTENT.load();
    native_chunks::record(upload(1, 1));
    EXPECT_EQ(native_chunks::MAX_TRIANGLES.load(), triangles);
    EXPECT_EQ(native_chunks::MAX_REGULAR_EXTENT.load(), regular);
    EXPECT_GE(triangles, 5000u);
}

TEST(ChunkStats, TheObjectHasSortedKeysAndFollowsTheLegacySwitch) {
    native_chunks::record(upload(10, 1));
    const nlohmann::json stats = native_chunks::stats();
    std::vector<std::string> keys;
    for (const auto& [key, value] : stats.items()) keys.push_back(key);
    EXPECT_EQ(keys,
              (std::vector<std::string>{
                  "enabled", "flatUploads", "limits", "maxAtomicExtentMetres", "maxGpuBytes",
                  "maxRegularExtentMetres", "maxTriangles", "maxVertices", "oversizedAtomicEdges",
                  "oversizedAtomicTriangles", "policyViolations", "scope", "splitInputBatches"}));
    // Comparing the dumped text also pins the number types: 64.0 must stay a float and the other
    // limits integers.
    EXPECT_EQ(stats["limits"].dump(),
              R"({"extentMetres":64.0,"gpuBytes":8388608,"triangles":100000,"vertices":150000})");
    EXPECT_TRUE(stats["maxRegularExtentMetres"].is_number_float());
    EXPECT_GE(stats["flatUploads"].get<std::uint64_t>(), 1u);
    EXPECT_EQ(stats["scope"],
              "initial flat GPU uploads; atomic oversized source primitives are isolated spatial "
              "exceptions; CPU BVH and instanced groups are separate");
    {
        // The switch is inverted, and it is read again on each call: "1" turns the chunks off,
        // while "0" counts the same as no value.
        ScopedEnv legacy("QUOVIX_NATIVE_D27_LEGACY_CHUNKS", std::nullopt);
        EXPECT_EQ(native_chunks::stats()["enabled"], true);
    }
    {
        ScopedEnv legacy("QUOVIX_NATIVE_D27_LEGACY_CHUNKS", "1");
        EXPECT_EQ(native_chunks::stats()["enabled"], false);
    }
    {
        ScopedEnv legacy("QUOVIX_NATIVE_D27_LEGACY_CHUNKS", "0");
        EXPECT_EQ(native_chunks::stats()["enabled"], true);
    }
}

} // namespace
} // namespace quovix::chunks_test
