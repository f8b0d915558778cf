// The spatial chunk partition (policy and input checks, cells, oversized primitives, lone
// vertices, the transparent sequence, the limits of every chunk), the chunk statistics of
// uploaded batches (the recording rule and the statistics object; the counters are process-wide
// and only grow, so those tests compare deltas), and a sample model loaded through the packing
// road onto the renderer on the GPU fake, whose uploads keep the limits.
#include "../support/env_support.hpp"
#include "viewer/native_chunks/native_chunks.hpp"
#include "viewer/native_renderer/load/world_frame.hpp"
#include "viewer/native_renderer/scene/model.hpp"
#include "viewer/native_renderer/protocol.hpp"
#include "viewer/native_renderer/renderer.hpp"
#include "../support/fake_renderer.hpp"
#include "../support/packing_bridge.hpp"
#include "../support/shared_paths.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace quovix::chunks_test {
namespace {

using env_test::ScopedEnv;
using native_chunks::Chunk;
using native_chunks::ChunkPolicy;
using native_chunks::UploadRecord;
using native_renderer::vertex::SceneVertex;
using Triangle = std::array<std::uint32_t, 3>;
using Vec3 = native_chunks::Vec3f;

// Both serve twice: as extents that a policy must refuse and as coordinates that the partition
// must refuse.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

// The input of one partition.
struct Input {
    // The position in this list is a vertex's batch number. The three lists below hold such
    // numbers: three per triangle in opaque and transparent, two per edge in edges. A vertex named
    // by none of them is a lone vertex.
    std::vector<SceneVertex> vertices;
    std::vector<std::uint32_t> opaque, transparent, edges;

    // Returns the batch number of the new vertex. Equal positions are not merged, so two calls
    // with the same coordinates give two numbers, and sharing a corner means passing the same
    // number twice.
    std::uint32_t vertex(float x, float y = 0, float z = 0) {
        SceneVertex v;
        v.position = {x, y, z};
        vertices.push_back(v);
        return static_cast<std::uint32_t>(vertices.size() - 1);
    }
    // A small triangle with its own three corners at (x, y, z).
    Triangle triangle(float x, float y = 0, float z = 0, float size = 1) {
        // Braced initialisers are evaluated left to right, so the corners get ascending
        // consecutive numbers, the first triangle of an empty input {0, 1, 2}. Tests that compare
        // order rely on this.
        return {vertex(x, y, z), vertex(x + size, y, z), vertex(x, y + size, z)};
    }
    void opaque_triangle(const Triangle& t) { opaque.insert(opaque.end(), t.begin(), t.end()); }
    void transparent_triangle(const Triangle& t) {
        transparent.insert(transparent.end(), t.begin(), t.end());
    }
    // Passes the true length of the list as the vertex count, so a count that disagrees with the
    // list needs a direct call to partition. The result holds either the chunks or the error text.
    std::expected<std::vector<Chunk>, std::string> run(const ChunkPolicy& policy = {}) const {
        return native_chunks::partition(vertices.size(), vertices, opaque, transparent, edges,
                                        policy);
    }
};

// A chunk's primitives in the batch's vertex numbering.
std::vector<Triangle> batch_triangles(const Chunk& c, const std::vector<std::uint32_t>& local) {
    // Local indices point into the chunk's own vertex list, which in turn holds batch numbers.
    // With vertices {7, 3, 9}, the local triple {1, 0, 2} becomes {3, 7, 9}. Corner order is kept,
    // so the result compares directly with the triangles put in.
    std::vector<Triangle> out;
    for (std::size_t i = 0; i + 3 <= local.size(); i += 3)
        out.push_back({c.vertices[local[i]], c.vertices[local[i + 1]], c.vertices[local[i + 2]]});
    return out;
}

// A reading of four process-wide counters, taken one load after the other. The difference of two
// readings describes a single upload only while no other thread records in between.
struct Counters {
    std::uint64_t uploads, violations, atomic_triangles, atomic_edges;
    static Counters now() {
        return {native_chunks::UPLOADS.load(), native_chunks::VIOLATIONS.load(),
                native_chunks::ATOMIC_TRIANGLES.load(), native_chunks::ATOMIC_EDGES.load()};
    }
};

// Builds a record whose sizes agree with each other, for triangles and edges that share no vertex:
// upload(10, 4) has 12 vertices, 12 indices and 24 x 12 + 4 x 12 = 336 bytes. The box is 1 m deep
// in y and z, so width sets the largest extent from 1 m up. edge_indices counts indices, so 2
// means one edge.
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
    // The three numbers are the expected increases of the counters, not their totals.
    struct Case {
        const char* what;
        UploadRecord record;
        std::uint64_t violations;
        std::uint64_t atomic_triangles;
        std::uint64_t atomic_edges;
    };
    // The next records are 10 m wide and small, and each then has one field pushed past its limit,
    // so a violation can come from that field alone.
    UploadRecord too_many_bytes = upload(10, 4);
    too_many_bytes.gpu_bytes = native_chunks::MAX_CHUNK_BYTES + 1;
    UploadRecord too_many_vertices = upload(10, 4);
    too_many_vertices.vertices = native_chunks::MAX_CHUNK_VERTICES + 1;
    UploadRecord too_many_indices = upload(10, 4);
    // 100,000 triangles make 300,000 indices, and this is one triangle more. The triangles field
    // stays at 4, so the row shows that the index count is checked by itself.
    too_many_indices.opaque_transparent_indices = 300'003;
    UploadRecord empty_box = upload(0, 1);
    // A box with min above max encloses nothing. It must count neither as a violation nor as an
    // oversized primitive.
    empty_box.min = {1, 1, 1};
    empty_box.max = {-1, -1, -1};
    // 64 m exactly is still within the limit. Above it, a lone primitive counts as atomic without
    // a violation, while two or more give one violation and are all still added to the atomic
    // counters. The record with 4 edge indices holds two triangles and two edges, so both atomic
    // counters rise by 2, and its byte size adds the second violation.
    const std::vector<Case> cases{
        {"within", upload(64, 10), 0, 0, 0},
        {"one wide triangle", upload(100, 1), 0, 1, 0},
        {"one wide edge", upload(100, 0, 2), 0, 0, 1},
        {"two wide triangles", upload(100, 2), 1, 2, 0},
        {"wide and too large",
         [] {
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
    // The largest extents are stored as the bit pattern of a double, hence the cast back. The
    // bounds are lower ones because another test in the process may have recorded more. 100 m
    // comes from the lone wide primitives, 64 m from the first row.
    EXPECT_GE(std::bit_cast<double>(native_chunks::MAX_ATOMIC_EXTENT.load()), 100.0);
    EXPECT_GE(std::bit_cast<double>(native_chunks::MAX_REGULAR_EXTENT.load()), 64.0);
    // The maximum takes in records that break a limit as well, here the one with a vertex too
    // many.
    EXPECT_GE(native_chunks::MAX_VERTICES.load(), native_chunks::MAX_CHUNK_VERTICES + 1);
}

TEST(ChunkStats, TheMaximaOnlyGrow) {
    UploadRecord large = upload(50, 5000);
    native_chunks::record(large);
    const auto triangles = native_chunks::MAX_TRIANGLES.load();
    const auto regular = native_chunks::MAX_REGULAR_EXTENT.load();
    // Smaller than the first record in triangles and in width, so both maxima must stay exactly as
    // they were read.
    native_chunks::record(upload(1, 1));
    EXPECT_EQ(native_chunks::MAX_TRIANGLES.load(), triangles);
    EXPECT_EQ(native_chunks::MAX_REGULAR_EXTENT.load(), regular);
    // A lower bound, since an earlier record in the same process may already have been larger than
    // 5000.
    EXPECT_GE(triangles, 5000u);
}

TEST(ChunkStats, TheObjectHasSortedKeysAndFollowsTheLegacySwitch) {
    // One record of its own makes the check for at least one flat upload hold when this test runs
    // alone.
    native_chunks::record(upload(10, 1));
    const nlohmann::json stats = native_chunks::stats();
    std::vector<std::string> keys;
    // The default nlohmann object iterates in key order, so the comparison below fixes the full
    // set of names: a key added, dropped or renamed fails it.
    for (const auto& [key, value] : stats.items()) keys.push_back(key);
    EXPECT_EQ(keys,
              (std::vector<std::string>{
                  "enabled", "flatUploads", "limits", "maxAtomicExtentMetres", "maxGpuBytes",
                  "maxRegularExtentMetres", "maxTriangles", "maxVertices", "oversizedAtomicEdges",
                  "oversizedAtomicTriangles", "policyViolations", "scope", "splitInputBatches"}));
    // Comparing the dumped text also fixes the number types: the extent is written as 64.0, the
    // other limits as integers. 8388608 is 8 x 1024 x 1024.
    EXPECT_EQ(stats["limits"].dump(),
              R"({"extentMetres":64.0,"gpuBytes":8388608,"triangles":100000,"vertices":150000})");
    EXPECT_TRUE(stats["maxRegularExtentMetres"].is_number_float());
    EXPECT_GE(stats["flatUploads"].get<std::uint64_t>(), 1u);
    EXPECT_EQ(stats["scope"],
              "initial flat GPU uploads; atomic oversized source primitives are isolated spatial "
              "exceptions; CPU BVH and instanced groups are separate");
    {
        ScopedEnv legacy("QUOVIX_NATIVE_D27_LEGACY_CHUNKS", std::nullopt);
        // The switch is read again on each stats call; were it read once at start-up, these three
        // blocks could not see different answers in one process.
        EXPECT_EQ(native_chunks::stats()["enabled"], true);
    }
    {
        ScopedEnv legacy("QUOVIX_NATIVE_D27_LEGACY_CHUNKS", "1");
        EXPECT_EQ(native_chunks::stats()["enabled"], false);
    }
    {
        // The value matters, not the mere presence of the variable: "0" leaves the partition
        // enabled.
        ScopedEnv legacy("QUOVIX_NATIVE_D27_LEGACY_CHUNKS", "0");
        EXPECT_EQ(native_chunks::stats()["enabled"], true);
    }
}

// ---- the partition ------------------------------------------------------------------------------

TEST(ChunkPartition, PoliciesThatAdmitNoTriangleOrNoExtentAreRefused) {
    struct Case {
        const char* name;
        ChunkPolicy policy;
        bool valid;
    };
    // Each row names only the limits it changes and the rest keep their defaults, so a refusal has
    // one cause. 83 bytes is one short of a single triangle, 3 x 24 for vertices plus 3 x 4 for
    // indices.
    const Case cases[] = {
        {"extent 0", {.max_extent = 0.0f}, false},
        {"extent NaN", {.max_extent = NaN}, false},
        {"extent infinite", {.max_extent = INF}, false},
        {"extent negative", {.max_extent = -1.0f}, false},
        {"2 vertices", {.max_vertices = 2}, false},
        {"0 triangles", {.max_triangles = 0}, false},
        {"83 bytes", {.max_bytes = 83}, false},
        // The smallest valid policy: one triangle of 3 vertices and 84 bytes.
        {"one triangle", {.max_vertices = 3, .max_triangles = 1, .max_bytes = 84}, true},
    };
    // Both triangles lie in the same cell, so the two chunks expected from the smallest valid
    // policy come from its limits and not from the grid.
    Input in;
    in.opaque_triangle(in.triangle(0));
    in.opaque_triangle(in.triangle(5));
    for (const Case& c : cases) {
        const auto result = in.run(c.policy);
        if (c.valid) {
            // Stops the test on an error, because reading size() through an expected that holds no
            // value is undefined.
            ASSERT_TRUE(result) << c.name << ": " << result.error();
            EXPECT_EQ(result->size(), 2u) << c.name;
        } else {
            ASSERT_FALSE(result) << c.name;
            EXPECT_EQ(result.error(), "Invalid native chunk policy") << c.name;
        }
    }
}

TEST(ChunkPartition, BrokenInputGivesItsErrorAndNoChunks) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> opaque, transparent, edges;
        float bad_coordinate; // written into vertex 3, referenced or not
        // Handed to partition separately from the list, so that a row can claim more vertices than
        // exist.
        std::size_t vertex_count;
        std::string error;
    };
    // Five vertices, numbered 0 to 4, stand behind these rows. In the row with count 6, index 5 is
    // below the count but past the list, and must still be refused. The last row leaves vertex 3
    // out of its lists, so positions are checked even where no primitive uses them.
    const Case cases[] = {
        {"4 opaque indices", {0, 1, 2, 0}, {}, {}, 0, 5, "Incomplete native chunk primitive"},
        {"3 edge indices", {0, 1, 2}, {}, {0, 1, 2}, 0, 5, "Incomplete native chunk primitive"},
        {"2 transparent indices", {}, {0, 1}, {}, 0, 5, "Incomplete native chunk primitive"},
        {"opaque index", {0, 1, 5}, {}, {}, 0, 5, "Native chunk index out of range"},
        {"transparent index", {}, {0, 9, 1}, {}, 0, 5, "Native chunk index out of range"},
        {"edge index", {}, {}, {0, 5}, 0, 5, "Native chunk index out of range"},
        // A count above the list given: indices are checked against the vertices that exist.
        {"count beyond the list", {0, 1, 5}, {}, {}, 0, 6, "Native chunk index out of range"},
        {"NaN in a triangle", {0, 1, 3}, {}, {}, NaN, 5, "Non-finite native chunk position"},
        {"infinity in an edge", {}, {}, {3, 4}, INF, 5, "Non-finite native chunk position"},
        {"NaN transparent", {}, {3, 1, 2}, {}, NaN, 5, "Non-finite native chunk position"},
        {"NaN lone vertex", {0, 1, 2}, {}, {}, NaN, 5, "Non-finite native chunk position"},
    };
    for (const Case& c : cases) {
        std::vector<SceneVertex> vertices(5);
        for (std::size_t i = 0; i < vertices.size(); ++i)
            vertices[i].position = {static_cast<float>(i), 0, 0};
        // Rows with a bad coordinate of 0 leave the vertex as it was, so their error can come only
        // from the indices or the count.
        vertices[3].position[1] = c.bad_coordinate;
        const auto result = native_chunks::partition(c.vertex_count, vertices, c.opaque,
                                                     c.transparent, c.edges, ChunkPolicy{});
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error(), c.error) << c.name;
    }
}

// Output order: the oversized triangle as it arose, then the cells by key (x, then y, then z,
// negative first), then the transparent chunk; the 100 m triangle fits every count limit.
TEST(ChunkPartition, AnOversizedTriangleIsAChunkOfItsOwnAndCellsComeOutByKey) {
    // The cells are 32 m wide. The triangles go in as east, west, long, up, north, which differs
    // from the order expected out, so output in input order would fail.
    Input in;
    const Triangle east = in.triangle(40);                 // cell (1, 0, 0)
    const Triangle west = in.triangle(-0.5f, 0, 0, 0.25f); // centre x < 0: cell (-1, 0, 0)
    // Its 100 m along x exceed the default extent of 64 m, so it gets a chunk of its own instead
    // of joining a cell.
    const Triangle long_one = {in.vertex(0), in.vertex(100), in.vertex(0, 1)};
    const Triangle up = in.triangle(5, 0, 70); // cell (0, 0, 2)
    const Triangle north = in.triangle(5, 40); // cell (0, 1, 0)
    const Triangle glass = in.triangle(3);
    for (const Triangle& t : {east, west, long_one, up, north}) in.opaque_triangle(t);
    in.transparent_triangle(glass);

    const auto chunks = in.run();
    ASSERT_TRUE(chunks) << chunks.error();
    ASSERT_EQ(chunks->size(), 6u);
    // The keys after the long triangle are (-1, 0, 0), (0, 0, 2), (0, 1, 0) and (1, 0, 0). The
    // upper triangle precedes the northern one because y is compared before z.
    const std::vector<Triangle> expected[] = {{long_one}, {west}, {up}, {north}, {east}};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(batch_triangles((*chunks)[i], (*chunks)[i].opaque), expected[i]) << i;
        EXPECT_TRUE((*chunks)[i].transparent.empty()) << i;
    }
    EXPECT_EQ(batch_triangles((*chunks)[5], (*chunks)[5].transparent),
              (std::vector<Triangle>{glass}));
    // The chunk lists its vertices in the order the triangle names them, so the local indices are
    // 0, 1, 2. The box is the exact one of the three corners, flat in z.
    const Chunk& alone = (*chunks)[0];
    EXPECT_EQ(alone.vertices, (std::vector<std::uint32_t>(long_one.begin(), long_one.end())));
    EXPECT_EQ(alone.opaque, (std::vector<std::uint32_t>{0, 1, 2}));
    EXPECT_EQ(alone.min, (native_chunks::Vec3f{0, 0, 0}));
    EXPECT_EQ(alone.max, (native_chunks::Vec3f{100, 1, 0}));
}

TEST(ChunkPartition, ASharedVertexSitsInTheChunkOfEachCellThatUsesIt) {
    Input in;
    // At x = 31 the vertex itself lies in cell 0, yet the right triangle takes it into cell 1: a
    // primitive is placed by its centre and brings its corners along.
    const std::uint32_t shared = in.vertex(31, 0);
    const Triangle left = {in.vertex(29, 0), shared, in.vertex(30, 1)};  // centre 30: cell 0
    const Triangle right = {shared, in.vertex(35, 0), in.vertex(34, 1)}; // centre 33: cell 1
    in.opaque_triangle(left);
    in.opaque_triangle(right);
    // An edge from the shared vertex into the left cell joins the left chunk.
    in.edges = {shared, left[0]};

    const auto chunks = in.run();
    ASSERT_TRUE(chunks) << chunks.error();
    ASSERT_EQ(chunks->size(), 2u);
    const Chunk& a = (*chunks)[0];
    const Chunk& b = (*chunks)[1];
    EXPECT_EQ(batch_triangles(a, a.opaque), (std::vector<Triangle>{left}));
    EXPECT_EQ(batch_triangles(b, b.opaque), (std::vector<Triangle>{right}));
    // Vertices are listed by first use and not by number. The shared vertex is 0 and the left
    // triangle {1, 0, 2}, so the list reads 1, 0, 2, and the edge from vertex 0 to vertex 1
    // becomes the local pair {1, 0} with its direction kept.
    EXPECT_EQ(a.vertices, (std::vector<std::uint32_t>{left[0], shared, left[2]}));
    EXPECT_EQ(b.vertices, (std::vector<std::uint32_t>{shared, right[1], right[2]}));
    EXPECT_EQ(a.edges, (std::vector<std::uint32_t>{1, 0})) << "local indices of the shared edge";
    EXPECT_TRUE(b.edges.empty());
    // The box covers the whole triangle, shared corner included, so the boxes of neighbouring
    // chunks can overlap: this one ends at x = 31, where the other begins.
    EXPECT_EQ(a.min, (native_chunks::Vec3f{29, 0, 0}));
    EXPECT_EQ(a.max, (native_chunks::Vec3f{31, 1, 0}));
}

TEST(ChunkPartition, LoneVerticesAreCarriedInTheChunkOfTheirCell) {
    Input in;
    const Triangle t = in.triangle(2);
    in.opaque_triangle(t);
    const std::uint32_t near = in.vertex(10, 10, 10);    // the triangle's cell
    // Cell numbers round down, not towards zero: -100 / 32 = -3.125 gives -4, and 500 / 32 =
    // 15.625 gives 15.
    const std::uint32_t far = in.vertex(-100, 500, 0);   // a cell of its own
    const std::uint32_t also_near = in.vertex(20, 1, 1); // after it, in ascending order

    const auto chunks = in.run();
    ASSERT_TRUE(chunks) << chunks.error();
    ASSERT_EQ(chunks->size(), 2u);
    // Cell (-4, 15, 0) sorts before (0, 0, 0).
    EXPECT_EQ((*chunks)[0].vertices, (std::vector<std::uint32_t>{far}));
    // A chunk may hold vertices and no primitive at all.
    EXPECT_TRUE((*chunks)[0].opaque.empty());
    EXPECT_EQ((*chunks)[0].min, (native_chunks::Vec3f{-100, 500, 0}));
    // Lone vertices follow those of the triangle. No index refers to them, but they widen the box:
    // x = 20 comes from the second near one, y and z = 10 from the first.
    EXPECT_EQ((*chunks)[1].vertices,
              (std::vector<std::uint32_t>{t[0], t[1], t[2], near, also_near}));
    EXPECT_EQ(batch_triangles((*chunks)[1], (*chunks)[1].opaque), (std::vector<Triangle>{t}));
    EXPECT_EQ((*chunks)[1].max, (native_chunks::Vec3f{20, 10, 10}));
}

TEST(ChunkPartition, TransparentTrianglesKeepTheirOrderAcrossChunks) {
    Input in;
    std::vector<Triangle> order;
    // Spread over cells on purpose: the sequence, not the cell, decides.
    for (const float x : {0.0f, 2.0f, 300.0f, 5.0f, 7.0f}) order.push_back(in.triangle(x));
    // A 90 m tall triangle put fourth in the sequence although its vertices were made last, so
    // sorting by vertex number would give a different order from the one expected.
    order.insert(order.begin() + 3, {in.vertex(0), in.vertex(0, 90), in.vertex(1, 0)});
    for (const Triangle& t : order) in.transparent_triangle(t);

    const auto sequence = [](const std::vector<Chunk>& chunks) {
        std::vector<Triangle> seen;
        for (const Chunk& c : chunks) {
            // EXPECT rather than ASSERT, because a fatal assertion returns without a value and
            // cannot stand in a lambda that returns one.
            EXPECT_TRUE(c.opaque.empty());
            for (const Triangle& t : batch_triangles(c, c.transparent)) seen.push_back(t);
        }
        return seen;
    };
    const auto sizes = [](const std::vector<Chunk>& chunks) {
        std::vector<std::size_t> out;
        for (const Chunk& c : chunks) out.push_back(c.transparent.size() / 3);
        return out;
    };
    // Only the triangle limit: pairs in their order.
    const auto wide = in.run({.max_triangles = 2, .max_extent = 1000.0f});
    ASSERT_TRUE(wide) << wide.error();
    EXPECT_EQ(sequence(*wide), order);
    // The 1000 m extent rules out both oversized triangles and flushes for width, so six triangles
    // at two per chunk give three full chunks.
    EXPECT_EQ(sizes(*wide), (std::vector<std::size_t>{2, 2, 2}));

    // With 64 m the one 300 m away closes the first pair and stands alone, the 90 m triangle
    // flushes it and is a chunk of its own, and the last two join again.
    const auto bounded = in.run({.max_triangles = 2});
    ASSERT_TRUE(bounded) << bounded.error();
    EXPECT_EQ(sequence(*bounded), order);
    EXPECT_EQ(sizes(*bounded), (std::vector<std::size_t>{2, 1, 1, 2}));
}

// Each limit closes a full chunk of one cell, and the cell starts afresh.
TEST(ChunkPartition, AFullCellChunkIsFlushedAndTheCellStartsAgain) {
    struct Case {
        const char* name;
        ChunkPolicy policy;
        // Expected sizes in output order. With a limit of 7 vertices, two triangles use 6 and a
        // third would need 9, so the four split 2 and 2; with a limit of 3 triangles the fourth
        // starts a new chunk.
        std::vector<std::size_t> triangles_per_chunk;
    };
    // Four triangles of three own corners each, in one cell, 10 m apart along x.
    const Case cases[] = {
        {"vertices", {.max_vertices = 7}, {2, 2}},
        {"triangles", {.max_triangles = 3}, {3, 1}},
        // 2 triangles: 24 x 6 + 4 x 6 = 168 bytes; 3 would take 252.
        {"bytes", {.max_bytes = 251}, {2, 2}},
        // 0..1, 10..11, 20..21, 30..31 m: an extent of 15 m holds two.
        {"extent", {.max_extent = 15.0f}, {2, 2}},
        {"none", {}, {4}},
    };
    Input in;
    // The last triangle spans 30 to 31 m, its centre still below the cell border at 32 m, so the
    // splits in the table come from the limits alone.
    for (int k = 0; k < 4; ++k) in.opaque_triangle(in.triangle(10.0f * k, 0, 0, 1));
    for (const Case& c : cases) {
        const auto chunks = in.run(c.policy);
        ASSERT_TRUE(chunks) << c.name << ": " << chunks.error();
        std::vector<std::size_t> sizes;
        std::vector<Triangle> seen;
        for (const Chunk& chunk : *chunks) {
            sizes.push_back(chunk.opaque.size() / 3);
            for (const Triangle& t : batch_triangles(chunk, chunk.opaque)) seen.push_back(t);
        }
        EXPECT_EQ(sizes, c.triangles_per_chunk) << c.name;
        EXPECT_EQ(seen.size(), 4u) << c.name;
        // The corners were numbered in creation order, so a sorted sequence means that splitting
        // the cell did not reorder its triangles.
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << c.name << ": kept in order";
    }
}

TEST(ChunkPartition, ACellOf150001DistinctVerticesGivesTwoChunks) {
    Input in;
    in.vertices.reserve(150'001);
    for (int k = 0; k < 50'000; ++k) {
        // 250 columns and 200 rows, 0.1 m apart, reach x = 24.9 and y = 19.9, which keeps the
        // whole grid in one 32 m cell.
        const float x = static_cast<float>(k % 250) * 0.1f;
        const float y = static_cast<float>(k / 250) * 0.1f;
        in.opaque_triangle(in.triangle(x, y, 0, 0.05f));
    }
    // Same cell as the grid, so only the vertex limit can separate it. The 50,000 triangles are
    // under the limit of 100,000, and their 24 x 150,000 + 4 x 150,000 = 4,200,000 bytes are under
    // 8,388,608.
    const std::uint32_t lone = in.vertex(1, 1, 1);
    ASSERT_EQ(in.vertices.size(), 150'001u);

    const auto chunks = in.run();
    ASSERT_TRUE(chunks) << chunks.error();
    ASSERT_EQ(chunks->size(), 2u);
    // Exactly 150,000 vertices are allowed. The next one opens a second chunk, which holds it
    // without any triangle.
    EXPECT_EQ((*chunks)[0].vertices.size(), 150'000u);
    EXPECT_EQ((*chunks)[0].opaque.size(), 150'000u);
    EXPECT_EQ((*chunks)[1].vertices, (std::vector<std::uint32_t>{lone}));
}

// Over a scattered batch with tight limits: every chunk keeps them, its box holds its vertices,
// its local indices stay within its list, and together the chunks hold each primitive once.
TEST(ChunkPartition, EveryChunkKeepsTheLimitsAndTheChunksHoldEachPrimitiveOnce) {
    // The seed is fixed, but the standard leaves the algorithm of the real distribution to each
    // library, so positions may differ between platforms. The checks below therefore test rules
    // and totals, not particular chunks.
    std::mt19937 random(81);
    std::uniform_real_distribution<float> where(-150.0f, 150.0f);
    std::uniform_real_distribution<float> size(0.1f, 40.0f);
    Input in;
    std::vector<std::uint32_t> corners;
    for (int k = 0; k < 2000; ++k) corners.push_back(in.vertex(where(random), where(random), 0));
    const auto pick = [&] { return corners[random() % corners.size()]; };
    // Counts how often each corner triple went in. Comparing it with the triples found detects
    // triangles that are lost, doubled or given another corner order.
    std::map<Triangle, int> wanted;
    for (int k = 0; k < 3000; ++k) {
        const std::uint32_t a = in.vertex(where(random), where(random), where(random) * 0.1f);
        const float s = size(random);
        // A copy, not a reference: the calls to vertex below append to the list and may move it in
        // memory.
        const Vec3 base = in.vertices[a].position;
        const std::uint32_t b = in.vertex(base[0] + s, base[1], 0);
        // Each third triangle takes a corner from the common pool, possibly hundreds of metres
        // away. That yields both shared vertices and oversized triangles.
        const std::uint32_t c = k % 3 == 0 ? pick() : in.vertex(base[0], base[1] + s);
        const Triangle t = {a, b, c};
        std::vector<std::uint32_t>& list = k % 5 == 0 ? in.transparent : in.opaque;
        list.insert(list.end(), t.begin(), t.end());
        wanted[t] += 1;
    }
    for (int k = 0; k < 500; ++k) {
        // Both ends are drawn freely from the pool, so many edges are longer than 64 m, and the
        // two ends may even be the same vertex.
        in.edges.push_back(pick());
        in.edges.push_back(pick());
    }
    in.vertex(1e6f, 0, 0); // lone, far away

    // 100 triangles with corners of their own reach 300 vertices at 8400 bytes, so for those the
    // vertex limit closes the chunk first.
    const ChunkPolicy policy{
        .max_vertices = 300, .max_triangles = 120, .max_bytes = 9000, .max_extent = 64.0f};
    const auto chunks = in.run(policy);
    ASSERT_TRUE(chunks) << chunks.error();
    std::map<Triangle, int> found;
    std::size_t edges = 0, carried = 0;
    std::vector<std::uint8_t> placed(in.vertices.size(), 0);
    for (const Chunk& c : *chunks) {
        const std::size_t n = c.vertices.size();
        const std::size_t triangles = (c.opaque.size() + c.transparent.size()) / 3;
        const std::size_t indices = c.opaque.size() + c.transparent.size() + c.edges.size();
        double extent = 0;
        for (int a = 0; a < 3; ++a) extent = std::max(extent, double(c.max[a]) - double(c.min[a]));
        EXPECT_LE(n, policy.max_vertices);
        EXPECT_LE(triangles, policy.max_triangles);
        EXPECT_LE(24 * n + 4 * indices, policy.max_bytes);
        // The extent is the one limit that may be exceeded, and only by a chunk that holds a
        // single triangle or a single edge.
        if (extent > 64.0) {
            EXPECT_EQ(triangles + c.edges.size() / 2, 1u) << "only a lone primitive is wider";
        }
        for (const std::uint32_t v : c.vertices) {
            // A mark, not a count, since a shared vertex may sit in several chunks.
            placed[v] = 1;
            for (int a = 0; a < 3; ++a) {
                EXPECT_GE(in.vertices[v].position[a], c.min[a]);
                EXPECT_LE(in.vertices[v].position[a], c.max[a]);
            }
        }
        // Fatal on purpose: batch_triangles below uses these indices to read the vertex list
        // without a range check.
        for (const auto* list : {&c.opaque, &c.transparent, &c.edges})
            for (const std::uint32_t i : *list) ASSERT_LT(i, n);
        for (const Triangle& t : batch_triangles(c, c.opaque)) found[t] += 1;
        for (const Triangle& t : batch_triangles(c, c.transparent)) found[t] += 1;
        edges += c.edges.size() / 2;
        carried += n;
    }
    EXPECT_EQ(found, wanted);
    EXPECT_EQ(edges, 500u);
    EXPECT_TRUE(std::ranges::all_of(placed, [](std::uint8_t p) { return p == 1; }))
        << "every vertex, lone ones too, is in some chunk";
    // Each vertex is carried at least once and shared ones possibly more often, so the sum cannot
    // be smaller than the batch.
    EXPECT_GE(carried, in.vertices.size());
}

// ---- a sample model through the packing road
// ------------------------------------------------------

std::string read_bytes(const std::filesystem::path& path) {
    // Binary mode keeps line endings untouched on platforms that translate them. A file that
    // cannot be opened gives an empty string, which the caller asserts against.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The model loaded through the engine, the test bridge and the packet workers, while this thread
// serves the model channel as the renderer thread would, on the recording GPU fake; the
// statistics of that load alone.
nlohmann::json chunk_stats_of_load(const std::string& bytes, const std::string& name) {
    native_renderer::testing::reset_model_state();
    native_renderer::clear_federation_origin();
    native_renderer::layout::Layout l;
    l.width = 300;
    l.height = 200;
    l.viewport_width = 300;
    auto made = test_support::open_fake_renderer(l, {});
    // Failures travel under the key "error", here as the only key in the object. The caller must
    // test for it before reading a statistic.
    if (!made) return {{"error", made.error()}};
    native_renderer::NativeRenderer& r = **made;
    // Reset after the renderer is open and before the load starts, so that nothing recorded
    // earlier enters the result.
    native_chunks::testing::reset_stats();

    // Taken before the bridge thread starts, so that the receiver is already in place when the
    // first command is sent.
    auto rx = native_renderer::protocol::replace_model_channel();
    std::atomic<bool> loaded{false};
    // Written by the bridge thread and read here only after the join, so it needs no lock. The
    // initial error would show up in the result if it were never assigned.
    std::expected<test_support::BridgeRun, std::string> run = std::unexpected("not run");
    std::thread bridge([&] {
        test_support::BridgeOptions options;
        options.path = name;
        options.model_id = 8113;
        run = test_support::load_through_bridge(bytes, options);
        loaded = true;
    });
    // Commands are handled on this thread while the bridge runs; joining at once would leave them
    // unserved for the whole load. The short sleep keeps the loop from spinning.
    while (!loaded) {
        while (auto c = rx.try_recv()) r.handle_model_command(std::move(*c));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    bridge.join(); // the bridge gives up by itself after its deadline
    while (auto c = rx.try_recv()) r.handle_model_command(std::move(*c));
    // The drain just before this picks up commands queued between the last pass of the loop and
    // the end of the bridge thread. Clearing the channels comes after it so that those are still
    // handled.
    native_renderer::protocol::clear_channels();

    // Read before the resets below wipe the counters. A load can fail in two ways, as an error of
    // the bridge call or as a failure inside its report, and both end up under the same key.
    nlohmann::json stats = native_chunks::stats();
    if (!run)
        stats["error"] = run.error();
    else if (run->report.failure)
        stats["error"] = *run->report.failure;
    // Destroys the renderer here and not at the end of the function, so that it is gone before the
    // model state is reset.
    made->reset();
    native_renderer::testing::reset_model_state();
    native_renderer::clear_federation_origin();
    native_chunks::testing::reset_stats();
    return stats;
}

// With the loader's 32 m grouping cells, and without them (cell 0), so that the batches reach
// the partition whole and are cut there.
TEST(ChunkPartitionModel, MiniProjectUploadsKeepTheLimits) {
    const auto file = test_support::shared_ifc_dir() / "real-models" / "ISSUE_021_Mini Project.ifc";
    if (!std::filesystem::exists(file)) GTEST_SKIP() << "no sample models";
    const std::string bytes = read_bytes(file);
    ASSERT_FALSE(bytes.empty());

    // Held for both rounds, so that a setting in the developer's environment cannot turn the
    // partition off and change the result.
    ScopedEnv legacy("QUOVIX_NATIVE_D27_LEGACY_CHUNKS", std::nullopt);
    for (const auto& cell : {std::optional<std::string>(), std::optional<std::string>("0")}) {
        ScopedEnv cells("QUOVIX_NATIVE_RENDERER_CHUNK_CELL", cell);
        const nlohmann::json stats = chunk_stats_of_load(bytes, file.filename().string());
        const std::string what = "cell " + cell.value_or("default") + ": " + stats.dump();
        // Must come first and be fatal: an object that holds only an error has no limits, and
        // indexing a const json with a missing key is undefined.
        ASSERT_FALSE(stats.contains("error")) << what;
        const nlohmann::json& limits = stats["limits"];
        EXPECT_EQ(stats["policyViolations"], 0) << what;
        EXPECT_GT(stats["flatUploads"].get<std::uint64_t>(), 0u) << what;
        EXPECT_LE(stats["maxVertices"], limits["vertices"]) << what;
        EXPECT_LE(stats["maxTriangles"], limits["triangles"]) << what;
        EXPECT_LE(stats["maxGpuBytes"], limits["gpuBytes"]) << what;
        // Only the regular extent is bounded. A lone primitive wider than 64 m is legitimate and
        // is recorded under the atomic extent instead.
        EXPECT_LE(stats["maxRegularExtentMetres"], limits["extentMetres"]) << what;
        EXPECT_EQ(stats["enabled"], true) << what;
        // True only in the round with cell 0. With the default grouping the batches may already be
        // small enough, so no split is demanded there; without grouping a count of 0 would mean
        // that the partition was never put to work.
        if (cell) {
            EXPECT_GT(stats["splitInputBatches"].get<std::uint64_t>(), 0u) << what;
        }
    }
}

} // namespace
} // namespace quovix::chunks_test
